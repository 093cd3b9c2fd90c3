/*
 * Edits one drum pattern across all drum layers of a preset: a grid with a row per layer, and the
 * dialog's editor that selects, creates, deletes, loads and saves patterns. Both get their rows
 * from BuildLayerList, so they agree on the order, and both take the first row as the one that
 * speaks for the rest, for step count, step lengths and pattern count. The grid looks its rows and
 * patterns up again before it draws or handles the mouse, then lays out its columns from them. A
 * change of pattern goes through the editor, which tells the grid and refreshes the dialog's
 * fields. Edits over several layers run under a tree lock.
 */
#include "gui/modviews/MasterSequencer.h"
#include "foundation/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "dsp/Converters.h"
#include "engine/EngineFolders.h"
#include "foundation/Files.h"
#include "foundation/Stream.h"
#include "foundation/Text.h"
#include "gui/displays/StepPatternView.h"
#include "gui/framework/DrawPrimitives.h"
#include "gui/framework/GuiUtilities.h"
#include "gui/framework/ImageList.h"
#include "gui/framework/MasterEditor.h"
#include "gui/framework/NodeReference.h"
#include "gui/framework/SkinServices.h"
#include "gui/modviews/MenuBuilder.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "modules/modulators/DrumPattern.h"
#include "presettree/ChunkTypes.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/LayerChunkInstance.h"
#include "presettree/MasterChunkInstance.h"
#include "presettree/Parameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ParameterValueList.h"

using namespace VSTGUI;
using steppattern::ControlValueOfInt;
using steppattern::PlainInt;

namespace
{
constexpr int kDrumPartMode = 3;
// Grid units a step covers, indexed by its length value. Values 0 to 3 all take one unit, 4 takes
// two and 10 takes eight. The index must be 0 to 10, which Length leaves to ClampLength.
const int kUnits[11] = {1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8};

CColor Shade(const CColor* c, float intensity, float alpha)
{
    CColor out;
    ShadeColor(&out, c, intensity, alpha);
    return out;
}

CChunkInstance* SequencerOf(CLayerChunkInstance* layer)
{
    return layer ? layer->GetSequencer() : nullptr;
}

// Gives null for a missing sequencer, a missing "S" child or an index out of range. Callers lean
// on this when the current index is -1 or when one layer has fewer patterns than another.
CChunkInstance* PatternOf(CChunkInstance* sequencer, int index)
{
    CChunkInstance* patterns = sequencer ? sequencer->FindChild("S") : nullptr;
    return patterns && index >= 0 && index < patterns->GetChildCount() ? patterns->GetChild(index) : nullptr;
}

int PatternCountOf(CChunkInstance* sequencer)
{
    CChunkInstance* patterns = sequencer ? sequencer->FindChild("S") : nullptr;
    return patterns ? patterns->GetChildCount() : 0;
}

// A missing node or parameter reads as 0, so callers can chain lookups without checking each link.
int IntOf(CChunkInstance* node, const char* key)
{
    const CParameter* p = node ? node->FindParameter(key) : nullptr;
    return p ? PlainInt(p) : 0;
}

float FloatOf(CChunkInstance* node, const char* key)
{
    const CParameter* p = node ? node->FindParameter(key) : nullptr;
    return p ? p->GetScaledValue() : 0.0f;
}

// Integer parameters take a control value, so the number is converted first; others get the
// natural value as it is. A missing node or parameter is skipped.
void SetNatural(CChunkInstance* node, const char* key, float natural, bool isInt)
{
    CParameter* p = node ? node->FindParameter(key) : nullptr;
    if (p)
        p->SetValue(isInt ? ControlValueOfInt(p, int(natural)) : natural, true, true);
}

const char* TextOf(CChunkInstance* node, const char* key)
{
    CParameter* p = node ? node->FindParameter(key) : nullptr;
    // The type is checked before the static cast. Anything but a string parameter gives an empty
    // text, never null, so the result can go straight to drawing.
    return p && p->GetType() == PT_STRING ? static_cast<CStringParameter*>(p)->GetText() : "";
}

// Clears a step: no hit, one step long, full velocity.
void ClearStep(CChunkInstance* pattern, int step)
{
    // A step's parameters are keyed by its letter plus one for the field. The length value 3
    // written below is the one that kUnits turns into a single unit.
    const char letter = steppattern::StepLetter(step);
    const char t[3] = {letter, 't', 0}, l[3] = {letter, 'l', 0}, v[3] = {letter, 'v', 0};
    SetNatural(pattern, t, 0.0f, false);
    SetNatural(pattern, l, 3.0f, true);
    SetNatural(pattern, v, 1.0f, false);
}

// Holds the tree lock for a scope, so that early exits and continues inside it still unlock. A
// null node makes it do nothing. It cannot be copied, because a second copy would unlock a second
// time.
class CTreeLock
{
public:
    explicit CTreeLock(CChunkInstance* node) : m_node(node)
    {
        if (m_node)
            m_node->LockTree();
    }
    ~CTreeLock()
    {
        if (m_node)
            m_node->UnlockTree();
    }
    CTreeLock(const CTreeLock&) = delete;
    CTreeLock& operator=(const CTreeLock&) = delete;

private:
    CChunkInstance* m_node;
};

// The drum layers of a root, ordered by receive note, highest first (a layer whose note equals
// the first row's goes before it).
std::vector<CLayerChunkInstance*> BuildLayerList(CMasterChunkInstance* root)
{
    std::vector<CLayerChunkInstance*> rows;
    if (!root)
        return rows;
    for (int i = 0; i < root->GetLayerCount(); ++i)
    {
        CLayerChunkInstance* layer = root->GetLayerNode(i);
        CChunkInstance* s = SequencerOf(layer);
        // Only layers whose sequencer is in drum part mode get a row. Users of this list may
        // therefore take it that every entry has a sequencer.
        if (!s || IntOf(s, "md") != kDrumPartMode)
            continue;
        const int key = IntOf(s, "cn");
        if (rows.empty() || key >= IntOf(SequencerOf(rows.front()), "cn"))
        {
            rows.insert(rows.begin(), layer);
            continue;
        }
        // Goes behind the last row that is not below the new key. Keys arriving as 40, 50, 45 give
        // 40, then 50 40, then 50 45 40. A second 45 lands behind the first, while a second 50
        // would have gone to the front above.
        size_t at = 0;
        for (size_t r = 0; r < rows.size(); ++r)
            if (IntOf(SequencerOf(rows[r]), "cn") >= key)
                at = r + 1;
        rows.insert(rows.begin() + long(at), layer);
    }
    return rows;
}
} // namespace

// ---- The grid ----------------------------------------------------------------------------------

CMasterSequenceView::CMasterSequenceView(const CRect& rect, CBaseEditor* editor, CParameter* parameter,
                                         CComplexMidiSynthPreset* preset, CChunkInstance* dialog,
                                         const SMasterSequenceColours& colours,
                                         const SMasterSequenceSettings& settings, const char* tooltipTitle,
                                         const char* tooltipText, const char* name)
    : CBaseControl(rect, editor, nullptr, parameter, preset, dialog, tooltipTitle, tooltipText, name, true, 0),
      CChunkListener(dialog, false, true),
      m_colours(colours),
      m_settings(settings)
{
    // Row height is a divisor in Layout and in the note drag, and the steps per page bound the
    // visible units, so neither may be zero.
    m_settings.stepsPerPage = std::max(1, m_settings.stepsPerPage);
    m_settings.rowHeight = std::max(1, m_settings.rowHeight);
    m_settings.textWidth = std::max(0, m_settings.textWidth);
    m_patternIndex = 0;
    Rebuild();
    // The parameter "ns" holds the index of the last step, so 15 means 16 steps.
    if (!m_rows.empty())
        SetStepCount(IntOf(SequencerOf(m_rows.front()), "ns") + 1);
    Layout();
}

bool CMasterSequenceView::isTypeOf(IdStringPtr className) const
{
    return (className && std::strcmp(className, "CMasterSequenceView") == 0) || CBaseControl::isTypeOf(className);
}

CMasterChunkInstance* CMasterSequenceView::Root() const
{
    CChunkInstance* node = CBaseControl::m_node;
    return node ? dynamic_cast<CMasterChunkInstance*>(node->GetTopmost()) : nullptr;
}

// Keeps m_rows and m_patterns the same length, so one row index serves both. A layer without a
// pattern at the current index gets a null entry, which readers have to expect. A negative pattern
// index shows pattern 0.
void CMasterSequenceView::Rebuild()
{
    m_rows = BuildLayerList(Root());
    m_patterns.clear();
    for (CLayerChunkInstance* layer : m_rows)
        m_patterns.push_back(PatternOf(SequencerOf(layer), std::max(0, m_patternIndex)));
    // With no rows the selection is 0, which is not a valid index, so users of m_selectedRow still
    // compare it with the list's size.
    m_selectedRow = m_rows.empty() ? 0 : std::clamp(m_selectedRow, 0, int(m_rows.size()) - 1);
}

// The reference is to the member list, so its content changes with the next Rebuild, which nearly
// any event on the grid triggers.
const std::vector<CLayerChunkInstance*>& CMasterSequenceView::GetDrumLayers()
{
    Rebuild();
    return m_rows;
}

const std::vector<CChunkInstance*>& CMasterSequenceView::GetCurrentPatterns()
{
    Rebuild();
    return m_patterns;
}

// Force is for callers where the index stays the same but the pattern behind it is another one, as
// after a deletion.
void CMasterSequenceView::SelectPattern(int index, bool force)
{
    if (index == m_patternIndex && !force)
        return;
    m_patternIndex = index;
    Rebuild();
    invalid();
}

// Copies the visible unit window into every drum sequencer, first unit in "yf" and number of units
// in "yp", so all layers hold the same window.
void CMasterSequenceView::WriteWindow()
{
    for (CLayerChunkInstance* layer : m_rows)
        if (CChunkInstance* s = SequencerOf(layer))
        {
            if (CParameter* p = s->FindParameter("yf"))
                p->SetIntValue(m_firstUnit);
            if (CParameter* p = s->FindParameter("yp"))
                p->SetIntValue(m_visibleUnits);
        }
}

void CMasterSequenceView::SetStepCount(int count)
{
    count = std::clamp(count, 1, 32);
    // An unchanged count leaves the scroll position and zoom alone; a new one resets both below.
    if (count == m_stepCount)
        return;
    m_stepCount = count;
    // Starts with one page at most: 32 steps with 16 per page show 16 units, and 8 steps show 8.
    // Layout later limits this against the real total, since long steps take several units.
    m_visibleUnits = std::min(count, m_settings.stepsPerPage);
    m_firstUnit = 0;
    Rebuild();
    WriteWindow();
    invalid();
}

// Length in grid units. A row without a pattern counts one unit per step, so the total stays above
// zero even for an empty grid.
int CMasterSequenceView::Length(int row, int step) const
{
    if (row < 0 || row >= int(m_patterns.size()) || !m_patterns[size_t(row)])
        return 1;
    const char key[3] = {steppattern::StepLetter(step), 'l', 0};
    return kUnits[steppattern::ClampLength(IntOf(m_patterns[size_t(row)], key))];
}

// Walks the step lengths of row 0, which set the columns for all rows. With lengths 1, 2, 1 unit 0
// is step 0, units 1 and 2 are step 1, unit 3 is step 2, and unit 4 gives -1.
int CMasterSequenceView::StepAtUnit(int unit) const
{
    int start = 0;
    for (int s = 0; s < m_stepCount; ++s)
    {
        const int next = start + Length(0, s);
        if (unit >= start && unit < next)
            return s;
        start = next;
    }
    return -1;
}

// The reverse of StepAtUnit: with lengths 1, 2, 1 step 2 starts at unit 3. A step past the count
// gives the total number of units.
int CMasterSequenceView::UnitStart(int step) const
{
    int start = 0;
    for (int s = 0; s < step && s < m_stepCount; ++s)
        start += Length(0, s);
    return start;
}

// Works out all geometry from the view size, settings, rows and step lengths, and must run after
// Rebuild, whose lists it reads. It also writes to the tree: the visible row count goes into "xp"
// and 0 into "xf" of each drum sequencer.
void CMasterSequenceView::Layout()
{
    const float lw = m_settings.lineWidth;
    const CRect view = getViewSize();
    m_content = CRect(view.left + lw, view.top + lw, view.right - lw, view.bottom - lw);
    const int p = m_settings.padding, w = m_settings.textWidth, h = m_settings.rowHeight;
    const int bypass = m_settings.bypassImage ? m_settings.bypassImage->GetFrameWidth() : 0;
    const int solo = m_settings.soloImage ? m_settings.soloImage->GetFrameWidth() : 0;
    // Left edges of the six columns: mute, solo, name, receive, play and steps. With images 16
    // wide, padding 2 and text width 80, starting at 0, they are 0, 20, 40, 120, 160 and 200.
    m_x[0] = int(m_content.left);
    m_x[1] = m_x[0] + bypass + 2 * p;
    m_x[2] = m_x[1] + solo + 2 * p;
    m_x[3] = m_x[2] + w;
    m_x[4] = m_x[3] + w / 2;
    m_x[5] = m_x[4] + w / 2;
    // Keeps the step area at least one pixel wide in a view too narrow for the columns.
    const int right = std::max(m_x[5] + 1, int(m_content.right));
    // The velocity lane gets what is left under the header and sixteen rows. At row height 20 a
    // content height of 400 leaves 60, and at 340 or less there is no lane.
    m_laneHeight = std::max(0, int(m_content.getHeight()) - 17 * h);
    m_lane = CRect(m_x[5], m_content.bottom - m_laneHeight, right, m_content.bottom);
    m_header = CRect(m_content.left, m_content.top, m_content.right, m_content.top + h);
    m_strip = CRect(m_x[5], m_header.top, right, m_header.bottom);
    m_gridArea = CRect(m_x[5], m_header.bottom, right, m_lane.top);
    m_totalUnits = 0;
    for (int s = 0; s < m_stepCount; ++s)
        m_totalUnits += Length(0, s);
    // Step lengths can shrink between two layouts and leave the window past the end; it then
    // starts over at the first unit.
    if (m_firstUnit >= m_totalUnits)
        m_firstUnit = 0;
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow. The result of at least 1 is the divisor for the unit width.
    m_visibleUnits = std::clamp(m_visibleUnits, 1, std::max(1, m_totalUnits));
    // Whole rows that fit between header and lane. At row height 20 a height of 400 with a lane of
    // 60 gives 16, and a height of 300 with no lane gives 14.
    const int fit = int((m_content.getHeight() - h - m_laneHeight) / h);
    m_visibleRows = std::clamp(std::min(int(m_rows.size()), fit), 0, kMaxRows);
    for (CLayerChunkInstance* layer : m_rows)
        if (CChunkInstance* s = SequencerOf(layer))
        {
            if (CParameter* xp = s->FindParameter("xp"))
                xp->SetIntValue(m_visibleRows);
            if (CParameter* xf = s->FindParameter("xf"))
                xf->SetIntValue(0);
        }
    m_scrollShown = m_visibleUnits < m_totalUnits;
    // Pixels per unit: a step area 480 wide showing 16 units gives 30.
    m_unitWidth = float(right - m_x[5]) / float(m_visibleUnits);
}

// Row 0 sits one row height below the top, under the header: with the content top at 1 and height
// 20, row 2 runs from 61 to 81. Zones 1 to 6 map to the columns from left to right, and the last
// one ends at the grid's edge instead of at a next column.
CRect CMasterSequenceView::GetRowCell(int row, int zone) const
{
    const float top = float(m_content.top) + float(m_settings.rowHeight) * float(1 + row);
    const float bottom = top + float(m_settings.rowHeight);
    const int z = std::clamp(zone, 1, 6) - 1;
    const float right = z == 5 ? float(m_gridArea.right) : float(m_x[z + 1]);
    return CRect(float(m_x[z]), top, right, bottom);
}

int CMasterSequenceView::HitTest(const CPoint& where, int* row, int* step)
{
    *row = *step = -1;
    // The strip shares the header's space and acts as a scroll bar only while some units are
    // hidden. It answers with the remembered hover cell, so moving along it does not look like a
    // change of cell in onMouseMoved.
    if (m_scrollShown && m_strip.pointInside(where))
    {
        *row = m_hoverRow;
        *step = m_hoverStep;
        return kZoneScroll;
    }
    // Turns the x position into an absolute unit. With the steps starting at 200, 30 pixels per
    // unit and first unit 4, x 265 is 65 pixels in, so 2 units on, giving unit 6. Positions left
    // of the steps matter little, since the column is checked before the result is used.
    const int unitUnder = int(std::trunc((float(where.x) - float(m_x[5])) / std::max(1.0f, m_unitWidth))) + m_firstUnit;
    if (m_lane.getHeight() > 0 && m_lane.pointInside(where))
    {
        // The lane belongs to the selected row, and a velocity can be grabbed just where that row
        // has a step above zero, matching where draw paints a bar.
        const int s = StepAtUnit(unitUnder);
        CChunkInstance* pattern =
            m_selectedRow < int(m_patterns.size()) ? m_patterns[size_t(m_selectedRow)] : nullptr;
        // StepAtUnit may have given -1. The letter is looked up before that is checked, so the
        // index is held at 0 or more.
        const char key[3] = {steppattern::StepLetter(std::max(0, s)), 't', 0};
        if (s >= 0 && pattern && FloatOf(pattern, key) > 0.0f)
        {
            *row = m_selectedRow;
            *step = s;
            return kZoneVelocity;
        }
        return kZoneNone;
    }
    for (int r = 0; r < m_visibleRows; ++r)
        for (int z = kZoneMute; z <= kZoneSteps; ++z)
            if (GetRowCell(r, z).pointInside(where))
            {
                *row = r;
                if (z == kZoneSteps)
                {
                    *step = StepAtUnit(unitUnder);
                    // Beyond the last step the row is still reported, but no zone.
                    if (*step < 0)
                        return kZoneNone;
                }
                return z;
            }
    return kZoneNone;
}

// Maps a zone to the parameter it edits: mute and solo live on the layer, the two notes on its
// sequencer, level and velocity on the current pattern. Null means there is nothing to edit there,
// which is also the answer for the name column.
CParameter* CMasterSequenceView::ZoneParameter(int zone, int row, int step)
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    CLayerChunkInstance* layer = m_rows[size_t(row)];
    CChunkInstance* pattern = m_patterns[size_t(row)];
    const char t[3] = {steppattern::StepLetter(std::max(0, step)), 't', 0};
    const char v[3] = {steppattern::StepLetter(std::max(0, step)), 'v', 0};
    switch (zone)
    {
    case kZoneMute: return layer->FindParameter("bp");
    case kZoneSolo: return layer->FindParameter("solo");
    case kZoneReceive: return SequencerOf(layer) ? SequencerOf(layer)->FindParameter("cn") : nullptr;
    case kZonePlay: return SequencerOf(layer) ? SequencerOf(layer)->FindParameter("rn") : nullptr;
    case kZoneSteps: return pattern && step >= 0 ? pattern->FindParameter(t) : nullptr;
    case kZoneVelocity: return pattern && step >= 0 ? pattern->FindParameter(v) : nullptr;
    default: return nullptr;
    }
}

// The single place where the grid's mouse and wheel edits write a value. It reads m_grabbed and
// m_zone, so both have to be set before the call.
void CMasterSequenceView::SetGrabbedValue(float value)
{
    if (!m_grabbed)
        return;
    CParameterValueList* list = m_grabbed->IsListType() ? m_grabbed->GetValueList() : nullptr;
    const bool isList = m_zone == kZoneReceive || m_zone == kZonePlay || list;
    // List values run from 0 to the last item, and the note columns without a list run from 0 to
    // 73. Everything else is a level from 0 to 1. A value that is not finite becomes 0 before the
    // clamp, since a clamp lets NaN through.
    const float high = isList ? float(list ? std::max(0, list->GetItemCount() - 1) : 73) : 1.0f;
    value = std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, high);
    m_grabbed->SetValue(isList ? ControlValueOfInt(m_grabbed, int(value)) : value, true, true);
    invalid();
}

CMouseEventResult CMasterSequenceView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    Rebuild();
    Layout();
    m_pressPoint = m_lastPoint = where;
    m_pressTime = getFrame() ? getFrame()->getTicks() : 0;
    // The scroll drag counts from this value, so the window follows the distance from the press
    // point instead of adding up small moves.
    m_pressFirstUnit = m_firstUnit;
    m_pressed = true;
    m_zone = HitTest(where, &m_hoverRow, &m_hoverStep);
    m_grabbed = nullptr;
    // Pressing anywhere in a row's cells selects the row, the name included; that choice decides
    // whose velocities the lane shows.
    if (m_zone >= kZoneMute && m_zone <= kZoneSteps && m_hoverRow >= 0)
        m_selectedRow = m_hoverRow;
    if (m_zone != kZoneNone && m_zone != kZoneName && m_zone != kZoneScroll)
    {
        m_grabbed = ZoneParameter(m_zone, m_hoverRow, m_hoverStep);
        // The value at the press, as a plain integer for lists and notes and as a level otherwise.
        // Drags add to it, and onMouseUp uses it to decide which way to toggle.
        if (m_grabbed)
            m_grabbedValue = (m_zone == kZoneReceive || m_zone == kZonePlay || m_grabbed->IsListType())
                                 ? float(PlainInt(m_grabbed))
                                 : m_grabbed->GetScaledValue();
    }
    invalid();
    // Runs the drag code once with no distance covered, which leaves the grabbed value where it
    // was.
    return onMouseMoved(where, buttons);
}

CMouseEventResult CMasterSequenceView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    Rebuild();
    Layout();
    if (!m_pressed)
    {
        int row, step;
        const int zone = HitTest(where, &row, &step);
        // Redraws and sets the cursor only on a change of zone or cell, not on each pixel of
        // movement.
        if (zone != m_zone || row != m_hoverRow || step != m_hoverStep)
        {
            m_zone = zone;
            m_hoverRow = row;
            m_hoverStep = step;
            if (CFrame* frame = getFrame())
                frame->setCursor(zone == kZoneScroll ? kCursorHSize : kCursorDefault);
            invalid();
        }
        return kMouseEventHandled;
    }
    // Positive when the mouse has moved up, since y grows downwards.
    const float dy = float(m_pressPoint.y - where.y);
    switch (m_zone)
    {
    case kZoneReceive:
    case kZonePlay:
    {
        // At row height 20 one note takes 5 pixels: 36 pixels up make 0.2 * 36 = 7.2, cut to 7
        // notes above the value at the press.
        int v = int(4.0f / float(m_settings.rowHeight) * std::trunc(dy)) + int(m_grabbedValue);
        SetGrabbedValue(float(std::clamp(v, 0, 73)));
        break;
    }
    case kZoneSteps:
        // The whole level range takes 256 pixels, so 64 pixels up add 0.25.
        SetGrabbedValue(std::clamp(m_grabbedValue + dy / 256.0f, 0.0f, 1.0f));
        break;
    case kZoneVelocity:
    {
        const float h = std::max(1.0f, float(m_laneHeight));
        // The bar follows the mouse over the lane's height: in a lane of 60 pixels, 30 pixels
        // change the velocity by 0.5. With Shift it takes four times the distance, so the same
        // move gives 0.125.
        const float d = (buttons & kShift) ? dy / (4.0f * h) : dy / h;
        SetGrabbedValue(std::clamp(m_grabbedValue + d, 0.0f, 1.0f));
        break;
    }
    case kZoneScroll:
    {
        const float width = std::max(1.0f, float(m_strip.getWidth()));
        // Scales the distance to the whole pattern: in a strip 480 wide over 32 units, 30 pixels
        // scroll 2 units. The clamp keeps the window's end within the pattern.
        m_firstUnit = std::clamp(int(std::trunc(std::trunc(float(where.x - m_pressPoint.x)) * float(m_totalUnits) /
                                                width)) + m_pressFirstUnit,
                                 0, std::max(0, m_totalUnits - m_visibleUnits));
        invalid();
        break;
    }
    default:
        break;
    }
    m_lastPoint = where;
    return kMouseEventHandled;
}

CMouseEventResult CMasterSequenceView::onMouseUp(CPoint&, const CButtonState&)
{
    const uint32_t now = getFrame() ? getFrame()->getTicks() : 0;
    Rebuild();
    // A short press, below 250 ticks, is a click and toggles the value. The signed difference
    // stays right when the tick counter wraps. The toggle starts from the value at the press, so a
    // small move in between does not matter: 0 becomes 1, and 0.4 becomes 0.
    if (int32_t(now - m_pressTime) < 250 && (m_zone == kZoneMute || m_zone == kZoneSolo || m_zone == kZoneSteps) &&
        m_grabbed)
        SetGrabbedValue(m_grabbedValue <= 0.0f ? 1.0f : 0.0f);
    if (CFrame* frame = getFrame())
        frame->setCursor(kCursorDefault);
    m_zone = kZoneNone;
    m_pressed = false;
    m_grabbed = nullptr;
    return kMouseEventHandled;
}

bool CMasterSequenceView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                  const CButtonState& buttons)
{
    // The wheel can arrive without a mouse move before it, so rows and geometry are brought up to
    // date for the hit test.
    Rebuild();
    Layout();
    const bool shift = (buttons & kShift) != 0;
    int row, step;
    const int zone = HitTest(where, &row, &step);
    // The vertical wheel without Shift edits the value under the mouse; all other wheel input goes
    // to the scroll strip further down.
    if (axis == kMouseWheelAxisY && !shift)
    {
        const bool list = zone == kZoneMute || zone == kZoneSolo || zone == kZoneReceive || zone == kZonePlay;
        if (!list && zone != kZoneSteps && zone != kZoneVelocity)
            return false;
        CParameter* p = ZoneParameter(zone, row, step);
        if (!p)
            return false;
        const float d = GetWheelDirection(distance);
        // Borrows the drag state for one call, because SetGrabbedValue takes its target and range
        // from it, and clears it again afterwards.
        m_zone = zone;
        m_grabbed = p;
        // Lists, notes and switches move by whole items; levels and velocities move by 1/64.
        if (list)
            SetGrabbedValue(float(PlainInt(p)) + d);
        else
            SetGrabbedValue(p->GetScaledValue() + d / 64.0f);
        m_grabbed = nullptr;
        m_zone = kZoneNone;
        return false;
    }
    if (zone != kZoneScroll || !m_scrollShown)
        return false;
    const float s = GetWheelStep(distance, kMouseWheelAxisX);
    const float direction = axis == kMouseWheelAxisX && shift ? s : -s;
    if (buttons & kControl)
    {
        // Control zooms by one unit at a time, between one unit and the whole pattern.
        m_visibleUnits = std::clamp(m_visibleUnits + (direction < 1 ? 1 : -1), 1, std::max(1, m_totalUnits));
        // Pulls the window back when zooming out runs over the end: with 16 units, a first unit of
        // 8 and 9 visible, the first unit becomes 7.
        if (m_firstUnit + m_visibleUnits > m_totalUnits)
            m_firstUnit = std::max(0, m_totalUnits - m_visibleUnits);
        WriteWindow();
    }
    else if (direction < 0)
        m_firstUnit = std::max(0, m_firstUnit - 1);
    else
        m_firstUnit = std::min(std::max(0, m_totalUnits - m_visibleUnits), m_firstUnit + 1);
    invalid();
    return true;
}

bool CMasterSequenceView::attached(CView* parent)
{
    const bool result = CBaseControl::attached(parent);
    // A view put back on screen starts at the first unit with no playing step marked, whatever it
    // showed before.
    m_firstUnit = 0;
    m_playingStep = -1;
    return result;
}

// Follows playback. Type 9 with a velocity is a note on, whose event value is taken as the step
// being played; type 8 is a note off.
bool CMasterSequenceView::OnMidiEvent(int type, int, int, int velocity, int layer, int eventValue, int, double)
{
    Rebuild();
    CChunkInstance* dialog = CBaseControl::m_node;
    if (!dialog)
        return false;
    if (type == 9 && velocity > 0)
    {
        if (IntOf(dialog, "mi"))
        {
            // One of two ways to follow: with "bp" set the selected row moves to the layer that
            // played, otherwise the dialog switches to the pattern that "cs" of the first row
            // names.
            if (IntOf(dialog, "bp"))
            {
                for (size_t r = 0; r < m_rows.size(); ++r)
                    if (m_rows[r]->GetLayerIndex() == layer)
                        m_selectedRow = int(r);
            }
            else if (!m_rows.empty())
            {
                const int cs = IntOf(SequencerOf(m_rows.front()), "cs");
                auto* editor = dynamic_cast<CMasterSequencerEditor*>(EditorOf(dialog));
                // Goes through the editor and not straight to this view, so that the label, the
                // name box and the dialog's values change along with the grid.
                if (cs >= 0 && editor)
                    editor->SelectPattern(cs);
            }
        }
        // Steps past the pattern are not followed.
        if (eventValue != m_playingStep && eventValue >= 0 && eventValue < m_stepCount)
        {
            m_playingStep = eventValue;
            // The pattern may just have changed, and with it the step lengths, so the total is
            // worked out again before scrolling.
            Layout();
            const int start = UnitStart(eventValue);
            // Scrolls only when the step's start is out of sight, and never past the last full
            // window. With 32 units and 16 visible, a step starting at unit 20 makes the first
            // unit 16.
            if (start < m_firstUnit || start >= m_firstUnit + m_visibleUnits)
                m_firstUnit = std::clamp(start, 0, std::max(0, m_totalUnits - m_visibleUnits));
            invalid();
        }
    }
    else if (type == 8 && (eventValue & 0x8000) && m_playingStep != -1)
    {
        // Only a note off whose event value carries bit 0x8000 gets here; others leave the marker
        // where it is.
        m_playingStep = -1;
        invalid();
    }
    return true;
}

void CMasterSequenceView::OnParameterChanged(CParameter* parameter)
{
    // Layers and patterns have parameters called "ns" as well, so the owner is checked to react to
    // the dialog's own one. Its value is the last step's index, hence the 1 added.
    if (parameter && parameter->GetOwner() == CBaseControl::m_node && std::strcmp(parameter->GetId(), "ns") == 0)
        SetStepCount(PlainInt(parameter) + 1);
}

void CMasterSequenceView::draw(CDrawContext* context)
{
    // Nothing is kept from the last paint: layers may have been added, removed or retuned since,
    // and the layout depends on the step lengths.
    Rebuild();
    Layout();
    CDrawModeScope mode(context, kAntialiasDrawMode);
    const float r = m_settings.radius;
    DrawRoundRect(context, getViewSize(), r, r, r, r, kDrawFilledAndStroked, m_settings.lineWidth, &m_colours.frame,
                  &m_colours.back);
    const CColor back = Shade(&m_colours.volumeBack, 1.0f, 1.0f);
    DrawRectangle(context, m_gridArea, kDrawFilled, 1.0f, nullptr, &back);
    DrawRectangle(context, m_lane, kDrawFilled, 1.0f, nullptr, &back);
    const CSkinStyle* text = m_settings.textStyle;
    const float h = float(m_settings.rowHeight), p = float(m_settings.padding);
    // Builds a rectangle between two column edges of m_x, so cell(3, 4, ...) is the receive
    // column.
    auto cell = [&](int a, int b, float top, float bottom) { return CRect(float(m_x[a]), top, float(m_x[b]), bottom); };
    if (text)
    {
        text->DrawText(context, cell(0, 1, m_header.top, m_header.bottom), "M", 1.0f);
        text->DrawText(context, cell(1, 2, m_header.top, m_header.bottom), "S", 1.0f);
        text->DrawText(context, CRect(m_x[2] + p, m_header.top, m_x[3] - p, m_header.bottom), "Name", 1.0f);
        text->DrawText(context, cell(3, 4, m_header.top, m_header.bottom), "Receive", 1.0f);
        text->DrawText(context, cell(4, 5, m_header.top, m_header.bottom), "Play", 1.0f);
        const float mid = float(m_lane.top + m_lane.bottom) / 2;
        text->DrawText(context, CRect(m_x[2] + p, mid, m_x[3] - p, mid + h), "Velocity", 1.0f);
    }
    const CColor grid = Shade(&m_colours.stepGrid, 1.0f, 1.0f);
    const CColor halfGrid = Shade(&m_colours.stepGrid, 1.0f, 0.5f);
    // The column lines stop at the lane, while the half-strength unit lines further down run
    // through it to the bottom.
    for (int i = 1; i <= 5; ++i)
        DrawLineXY(context, float(m_x[i]), float(m_content.top), float(m_x[i]), float(m_lane.top), &grid, 1.0f,
                   kLineSolid);
    DrawLineXY(context, float(m_content.left), float(m_header.bottom), float(m_content.right), float(m_header.bottom),
               &grid, 1.0f, kLineSolid);
    DrawLineXY(context, float(m_content.left), float(m_lane.top), float(m_content.right), float(m_lane.top), &grid,
               1.0f, kLineSolid);
    for (int row = 0; row < m_visibleRows; ++row)
    {
        CLayerChunkInstance* layer = m_rows[size_t(row)];
        const CRect mute = GetRowCell(row, kZoneMute);
        if (m_settings.bypassImage)
            DrawImageCentered(context, mute, m_settings.bypassImage, IntOf(layer, "bp") ? 1 : 0);
        if (m_settings.soloImage)
            DrawImageCentered(context, GetRowCell(row, kZoneSolo), m_settings.soloImage, IntOf(layer, "solo") ? 1 : 0);
        if (text)
        {
            CRect name = GetRowCell(row, kZoneName);
            name.inset(p, 0);
            text->DrawText(context, name, TextOf(layer, "name"), 1.0f);
            for (int z : {kZoneReceive, kZonePlay})
            {
                const int index = IntOf(SequencerOf(layer), z == kZoneReceive ? "cn" : "rn");
                // Index 0 means no note and keeps the dashes. Others are offset by 23, so 1 is
                // note 24 and the highest value, 73, is note 96.
                char note[16] = "--";
                if (index > 0)
                    NoteNumberToName(index + 23, note, 15);
                text->DrawText(context, GetRowCell(row, z), note, 1.0f);
            }
        }
        DrawLineXY(context, float(m_content.left), float(mute.bottom), float(m_content.right), float(mute.bottom),
                   &grid, 1.0f, kLineSolid);
    }
    for (int k = 0; k < m_visibleUnits; ++k)
    {
        const float x = float(m_x[5]) + float(k) * m_unitWidth;
        DrawLineXY(context, x, float(m_content.top), x, float(m_content.bottom), &halfGrid, 1.0f, kLineSolid);
    }
    const CColor fore = Shade(&m_colours.volumeFore, 1.0f, 0.5f);
    const CColor playing(255, 255, 255, 63);
    // Paints unit by unit, not step by step: a step two units long fills two cells, both with its
    // number and level.
    for (int k = 0; k < m_visibleUnits; ++k)
    {
        const int s = StepAtUnit(m_firstUnit + k);
        // Units past the last step have nothing to paint, and neither do those after them.
        if (s < 0)
            break;
        const float x = float(m_x[5]) + float(k) * m_unitWidth;
        const char t[3] = {steppattern::StepLetter(s), 't', 0}, v[3] = {steppattern::StepLetter(s), 'v', 0};
        if (text)
        {
            char number[12];
            std::snprintf(number, sizeof(number), "%d", s + 1);
            text->DrawText(context, CRect(x, m_header.top, x + m_unitWidth, m_header.bottom), number, 1.0f);
        }
        for (int row = 0; row < m_visibleRows; ++row)
        {
            const CRect rowCell = GetRowCell(row, kZoneSteps);
            const float level = std::clamp(FloatOf(m_patterns[size_t(row)], t), 0.0f, 1.0f);
            CColor c = Shade(&m_colours.noteFore, 1.0f, 1.0f);
            // The step's level shows as opacity: a note colour with alpha 200 at level 0.5 is
            // drawn with 100, and at 0 the cell is left out.
            c.alpha = uint8_t(std::min(255.0f, float(c.alpha) * level));
            if (c.alpha)
                DrawRectangle(context, CRect(x + 1, rowCell.top + 1, x + m_unitWidth - 1, rowCell.bottom - 1),
                              kDrawFilled, 1.0f, nullptr, &c);
        }
        // The list may be empty while the selected row is 0, so the index is checked before use.
        CChunkInstance* selected =
            m_selectedRow < int(m_patterns.size()) ? m_patterns[size_t(m_selectedRow)] : nullptr;
        if (selected && FloatOf(selected, t) > 0.0f && m_lane.getHeight() > 2)
        {
            // The range is given upside down, because a higher velocity has to put the bar's top
            // nearer to the lane's top edge, where y is smaller.
            const float top = MapRange(std::clamp(FloatOf(selected, v), 0.0f, 1.0f), 0, 1, float(m_lane.bottom - 1),
                                       float(m_lane.top + 1), false) + 1;
            DrawRectangle(context, CRect(x + 1, top, x + m_unitWidth - 1, m_lane.bottom - 1), kDrawFilledAndStroked,
                          m_settings.lineWidth, &m_colours.volumeFrame, &fore);
        }
        // Drawn after the column's other content, so the translucent white lies over header, cells
        // and lane alike.
        if (s == m_playingStep)
            DrawRectangle(context, CRect(x, m_content.top, x + m_unitWidth, m_content.bottom), kDrawFilled, 1.0f,
                          nullptr, &playing);
    }
    // The selection can be on a row that does not fit into the view; then no highlight is drawn.
    if (m_selectedRow < m_visibleRows)
    {
        const CRect row = GetRowCell(m_selectedRow, kZoneMute);
        DrawRectangle(context, CRect(m_content.left, row.top, m_content.right, row.bottom), kDrawFilled, 1.0f,
                      nullptr, &playing);
    }
    if (m_scrollShown)
    {
        // Transparent background and frame, so the step numbers in the header stay readable under
        // the scroll bar.
        const CColor none(0, 0, 0, 0);
        DrawStepBar(context, m_strip, &none, &fore, &none, m_firstUnit, m_visibleUnits, m_totalUnits);
    }
    setDirty(false);
}

// ---- The dialog's editor ---------------------------------------------------------------------------

CMasterSequencerEditor::CMasterSequencerEditor(CBaseEditor* parent, CChunkInstance* dialog) : CBaseEditor(parent, dialog)
{
}

CMasterSequencerEditor::~CMasterSequencerEditor()
{
    ClearFileLists();
}

CMasterChunkInstance* CMasterSequencerEditor::Root() const
{
    return m_node ? dynamic_cast<CMasterChunkInstance*>(m_node->GetTopmost()) : nullptr;
}

// Built anew on each call and not cached, since layers and their receive notes can change while
// the dialog is open.
std::vector<CLayerChunkInstance*> CMasterSequencerEditor::DrumLayers() const
{
    return BuildLayerList(Root());
}

// The first drum layer answers for all; 0 when there are no drum layers.
int CMasterSequencerEditor::GetPatternCount()
{
    const std::vector<CLayerChunkInstance*> layers = DrumLayers();
    return layers.empty() ? 0 : PatternCountOf(SequencerOf(layers.front()));
}

// Run after the base Open, as the controls are looked up by index. The label and name box become
// null when not found, but the grid pointer keeps its old value. The other methods check all three
// before use.
void CMasterSequencerEditor::LookUpControls()
{
    m_label = dynamic_cast<CBaseControl*>(FindControl(1));
    m_nameBox = dynamic_cast<CBaseControl*>(FindControl(15));
    if (auto* grid = dynamic_cast<CMasterSequenceView*>(FindControl(0)))
        m_grid = grid;
}

namespace
{
// Plain functions for the click callbacks. The context is the editor that SetCallbacks passed, so
// the static cast holds only for callbacks set up there.
bool OnNext(void* context, SControlEvent*)
{
    static_cast<CMasterSequencerEditor*>(context)->OnNextPattern();
    return true;
}
bool OnPrevious(void* context, SControlEvent*)
{
    static_cast<CMasterSequencerEditor*>(context)->OnPreviousPattern();
    return true;
}
bool OnMenu(void* context, SControlEvent*)
{
    static_cast<CMasterSequencerEditor*>(context)->OnPatternMenu();
    return true;
}
} // namespace

void CMasterSequencerEditor::SetCallbacks()
{
    SetClickCallback(m_node, 3, this, OnNext);
    SetClickCallback(m_node, 2, this, OnPrevious);
    SetClickCallback(m_node, 4, this, OnMenu);
}

// Writes a dialog parameter and brings its control group in line, so that the control on screen
// shows the new value.
void CMasterSequencerEditor::SetDialogValue(int index, float natural)
{
    CParameter* p = m_node ? m_node->GetParameter(index) : nullptr;
    if (!p)
        return;
    // Only index 8 may be set as a fraction, and only if its type is not an integer one; all
    // others are converted as integers.
    const bool isInt = p->GetType() == PT_SHORT || p->GetType() == PT_INTEGER || index != 8;
    p->SetValue(isInt ? ControlValueOfInt(p, int(natural)) : natural, true, true);
    if (CControlGroup* group = FindControlGroup(index))
        group->SetValue(nullptr, ControlTagOf(p), p->GetScaledValue(), false);
}

void CMasterSequencerEditor::Open()
{
    // With -1 the SelectPattern(0) below is seen as a change and fills in the grid, label and name
    // even when pattern 0 was shown before.
    m_current = -1;
    CBaseEditor::Open();
    LookUpControls();
    RefreshFileLists();
    SelectPattern(0);
    const std::vector<CLayerChunkInstance*> layers = DrumLayers();
    if (layers.empty())
        return;
    // The dialog's fields take their values from the first drum layer, even where other layers
    // differ. Without drum layers they stay as they are.
    CChunkInstance* s = SequencerOf(layers.front());
    SetDialogValue(8, float(IntOf(s, "bp")));
    SetDialogValue(9, float(IntOf(s, "bt")));
    SetDialogValue(10, float(IntOf(s, "ns")));
    SetDialogValue(11, float(IntOf(s, "sp")));
    SetDialogValue(12, float(IntOf(s, "pm")));
}

void CMasterSequencerEditor::Close()
{
    CBaseEditor::Close();
    // ShowPatternState stores the current index plus one here, so 0 stands for no pattern being
    // shown.
    if (CParameter* cs = m_node ? m_node->GetParameter(14) : nullptr)
        cs->SetValue(ControlValueOfInt(cs, 0), true, true);
    ClearFileLists();
}

void CMasterSequencerEditor::ClearFileLists()
{
    m_factoryFiles.clear();
    m_userFiles.clear();
}

// Fills both lists from the "Drum Patterns" sub-folders. Load tags in the menu are positions in
// these lists, so a tag is good only until the next refresh.
void CMasterSequencerEditor::RefreshFileLists()
{
    ClearFileLists();
    const int kinds[2] = {kFolderData, kFolderUserFiles};
    for (int k = 0; k < 2; ++k)
    {
        char folder[kMaxPath];
        GetFolderPath(folder, sizeof(folder), kinds[k]);
        char path[kMaxPath];
        // A folder too deep to hold the sub-folder's path has no patterns we could open.
        const int length = std::snprintf(path, sizeof(path), "%s/Drum Patterns", folder);
        if (length < 0 || length >= int(sizeof(path)))
            continue;
        std::vector<char*> files;
        ListFiles(path, "vldp", files);
        SortStrings(files);
        // ListFiles hands over strings allocated with new[]. The lists keep their own std::string
        // copies, so each original is freed here.
        for (char* f : files)
        {
            (k == 0 ? m_factoryFiles : m_userFiles).push_back(f);
            delete[] f;
        }
    }
}

// Pushes the current pattern into the dialog. Numbers are shown from 1, so index 0 reads "1".
// Without a pattern the name is emptied and the values at 5 and 6 are left alone.
void CMasterSequencerEditor::ShowPatternState()
{
    const std::vector<CLayerChunkInstance*> layers = DrumLayers();
    if (CParameter* cs = m_node ? m_node->GetParameter(14) : nullptr)
        cs->SetValue(ControlValueOfInt(cs, m_current + 1), true, true);
    if (m_label)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%d", m_current + 1);
        m_label->SetText(text);
    }
    CChunkInstance* pattern = layers.empty() ? nullptr : PatternOf(SequencerOf(layers.front()), m_current);
    if (m_nameBox)
        m_nameBox->SetText(TextOf(pattern, "name"));
    if (pattern)
    {
        SetDialogValue(5, float(IntOf(pattern, "sn")));
        SetDialogValue(6, float(IntOf(pattern, "en")));
    }
}

void CMasterSequencerEditor::SelectPattern(int index)
{
    if (index == m_current)
        return;
    // Set before the grid and the fields are refreshed, because ShowPatternState reads it.
    m_current = index;
    if (m_grid)
        m_grid->SelectPattern(index, true);
    ShowPatternState();
}

// Sets one parameter in the sequencer of every drum layer, all within one tree lock. Parameter 20,
// the step count, is also carried into every pattern of each sequencer.
void CMasterSequencerEditor::ApplyToSequencers(int parameterIndex, float value)
{
    CTreeLock lock(m_node);
    for (CLayerChunkInstance* layer : DrumLayers())
    {
        CChunkInstance* s = SequencerOf(layer);
        CParameter* p = s ? s->GetParameter(parameterIndex) : nullptr;
        if (!p)
            continue;
        // Read before the new value is written; the difference tells which steps become visible.
        const int old = PlainInt(p);
        p->SetValue(ControlValueOfInt(p, int(value)), true, true);
        if (parameterIndex != 20)
            continue;
        // The value is the last step's index. Going from 7 to 15 clears steps 8 to 31 in all
        // patterns, not just up to 15. Going from 15 to 7 clears nothing.
        const int steps = std::clamp(int(value), 0, 31);
        for (int k = 0; k < PatternCountOf(s); ++k)
        {
            CChunkInstance* pattern = PatternOf(s, k);
            SetNatural(pattern, "ns", float(steps), true);
            // Steps a larger count uncovers start empty.
            if (steps > old)
                for (int step = std::max(0, old + 1); step < 32; ++step)
                    ClearStep(pattern, step);
        }
    }
}

// Unlike ApplyToSequencers this reaches just the pattern at the current index in each layer;
// layers without one are passed over.
void CMasterSequencerEditor::ApplyToPatterns(int parameterIndex, float value)
{
    CTreeLock lock(m_node);
    for (CLayerChunkInstance* layer : DrumLayers())
        if (CChunkInstance* pattern = PatternOf(SequencerOf(layer), m_current))
            if (CParameter* p = pattern->GetParameter(parameterIndex))
                p->SetValue(ControlValueOfInt(p, int(value)), true, true);
}

void CMasterSequencerEditor::valueChanged(CControl* control)
{
    CBaseEditor::valueChanged(control);
    auto* c = dynamic_cast<CBaseControl*>(control);
    CParameter* p = c ? c->GetParameter() : nullptr;
    // Controls bound to other nodes are left to the base class; only the dialog's own parameters
    // are spread over the layers.
    if (!p || p->GetOwner() != m_node)
        return;
    const int value = PlainInt(p);
    // Maps the dialog's parameter index to the one in the pattern (5 and 6) or the sequencer (8 to
    // 12). Open fills 8 to 12 the other way, so the two have to be changed together.
    switch (p->GetIndex())
    {
    case 5: ApplyToPatterns(1, float(value)); break;
    case 6: ApplyToPatterns(2, float(value)); break;
    case 8: ApplyToSequencers(0, float(value)); break;
    case 9: ApplyToSequencers(3, float(value)); break;
    case 10: ApplyToSequencers(20, float(value)); break;
    case 11: ApplyToSequencers(21, float(value)); break;
    case 12: ApplyToSequencers(22, float(value)); break;
    // The name is taken from the control's text, not from the number read above, and goes to the
    // current pattern of every drum layer, which keeps the layers' names alike.
    case 15:
    {
        CTreeLock lock(m_node);
        const char* text = c->GetText() ? c->GetText() : "";
        for (CLayerChunkInstance* layer : DrumLayers())
            if (CChunkInstance* pattern = PatternOf(SequencerOf(layer), m_current))
                if (CParameter* name = pattern->FindParameter("name"))
                    name->SetValueFromText(text, true);
        break;
    }
    default:
        break;
    }
}

// Adds a pattern to every drum layer, so that one index means the same pattern in all of them.
// Does nothing without drum layers or at the limit of kMaxPatterns.
void CMasterSequencerEditor::NewPattern()
{
    const std::vector<CLayerChunkInstance*> layers = DrumLayers();
    if (layers.empty() || GetPatternCount() >= kMaxPatterns)
        return;
    int n;
    {
        CTreeLock lock(m_node);
        // The count before adding is the index the appended pattern will have: with 4 patterns the
        // new one is index 4.
        n = PatternCountOf(SequencerOf(layers.front()));
        for (CLayerChunkInstance* layer : layers)
        {
            CChunkInstance* s = SequencerOf(layer);
            auto* patterns = dynamic_cast<CCollectionChunkInstance*>(s ? s->FindChild("S") : nullptr);
            CChunkInstance* pattern = patterns ? patterns->AddNewItem(patterns->GetDefaultItemType(), -1, true, false)
                                               : nullptr;
            if (CParameter* cs = s->FindParameter("cs"))
                cs->SetIntValue(n);
            if (!pattern)
                continue;
            SetNatural(pattern, "ns", float(IntOf(s, "ns")), true);
            // All 32 steps are cleared and not just those in use, so a later, larger step count
            // finds them empty.
            for (int step = 0; step < 32; ++step)
                ClearStep(pattern, step);
        }
    }
    // Called after the lock's scope has ended, since it refreshes the grid and the dialog.
    SelectPattern(n);
}

// Removes the current pattern from every drum layer. Each layer is checked by its own count, so
// one with fewer patterns, or with a single one, is skipped.
void CMasterSequencerEditor::DeletePattern()
{
    const std::vector<CLayerChunkInstance*> layers = DrumLayers();
    if (layers.empty() || m_current < 0)
        return;
    {
        CTreeLock lock(m_node);
        for (CLayerChunkInstance* layer : layers)
        {
            CChunkInstance* s = SequencerOf(layer);
            auto* patterns = dynamic_cast<CCollectionChunkInstance*>(s ? s->FindChild("S") : nullptr);
            // The last pattern stays: a sequencer always has one to play.
            if (patterns && m_current < patterns->GetChildCount() && patterns->GetChildCount() > 1)
                patterns->RemoveItemAt(m_current, true, false);
        }
    }
    // The pattern now at the index becomes current; past the end, the new last one.
    const int count = GetPatternCount();
    // With 4 patterns, deleting index 3 leaves 3 and makes index 2 current; deleting index 1 keeps
    // index 1.
    m_current = std::clamp(m_current, 0, std::max(0, count - 1));
    // SelectPattern of this class would return early when the index is unchanged, so grid and
    // fields are refreshed directly, with force.
    if (m_grid)
        m_grid->SelectPattern(m_current, true);
    ShowPatternState();
}

// Empties all 32 steps of the current pattern in every drum layer. The pattern's name and step
// count stay.
void CMasterSequencerEditor::ClearPattern()
{
    {
        CTreeLock lock(m_node);
        for (CLayerChunkInstance* layer : DrumLayers())
            if (CChunkInstance* pattern = PatternOf(SequencerOf(layer), m_current))
                for (int step = 0; step < 32; ++step)
                    ClearStep(pattern, step);
    }
    if (m_grid)
        m_grid->invalid();
}

// Reads a pattern file into the current pattern of the drum layers. Returns false, with the
// pattern untouched, when there is no path, no drum layer or the file cannot be read.
bool CMasterSequencerEditor::LoadPatternFile(const char* path)
{
    if (!path || DrumLayers().empty())
        return false;
    CDrumPattern pattern;
    bool read = false;
    {
        CMyFileStream stream(path, kFileModeRead);
        read = pattern.Read(&stream);
        stream.Close();
    }
    if (!read)
    {
        // Nothing is cleared before the file has been read whole.
        m_lastMessage = std::string("The drum pattern file could not be read: ") + path;
        if (CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr)
            root->ShowMessage(m_lastMessage.c_str(), 0, 0);
        return false;
    }
    char name[kMaxPath];
    // The name comes from the file's name and replaces whatever the file's content set.
    GetFileName(path, name, false);
    pattern.SetName(name);
    // Cleared first, so that no step of the old pattern is left behind where the file brings none.
    ClearPattern();
    pattern.ApplyToLayers(Root(), m_current, false);
    const int last = std::clamp(pattern.GetLastStep(), 0, 31);
    SetDialogValue(10, float(last));
    SetDialogValue(9, float(pattern.GetRate()));
    if (CParameter* pn = m_node ? m_node->GetParameter(15) : nullptr)
        pn->SetValueFromText(pattern.GetName(), true);
    ApplyToSequencers(20, float(last));
    {
        // The rate is written to every drum sequencer, not only to the dialog's own field set
        // above.
        CTreeLock lock(m_node);
        for (CLayerChunkInstance* layer : DrumLayers())
            SetNatural(SequencerOf(layer), "bt", float(pattern.GetRate()), true);
    }
    if (m_grid)
        m_grid->invalid();
    return true;
}

void CMasterSequencerEditor::OnPreviousPattern()
{
    const int n = GetPatternCount();
    if (n <= 0)
        return;
    // Wraps around: with 4 patterns, index 0 goes to 3. An index of -1 also leads to the last
    // pattern.
    SelectPattern(m_current <= 0 ? n - 1 : m_current - 1);
}

void CMasterSequencerEditor::OnNextPattern()
{
    const int n = GetPatternCount();
    if (n <= 0)
        return;
    // Wraps from the last pattern to the first; with a single pattern the index stays at 0.
    SelectPattern(m_current + 1 >= n ? 0 : m_current + 1);
}

void CMasterSequencerEditor::OnPatternMenu()
{
    if (DrumLayers().empty())
        return;
    // If control 4 is missing the anchor is null, and ShowPatternMenu falls back on the grid.
    ShowMasterSequencePatternMenu(this, dynamic_cast<CBaseControl*>(FindControl(4)));
}

void CMasterSequencerEditor::DuplicatePattern()
{
    if (DrumLayers().empty() || GetPatternCount() >= kMaxPatterns)
        return;
    CDrumPattern copy;
    // Copied before NewPattern, which makes the new, empty pattern the current one.
    copy.ReadFromLayers(Root(), m_current);
    const int before = GetPatternCount();
    NewPattern();
    // An unchanged count means that no pattern was added, so there is nothing to copy into.
    if (GetPatternCount() == before)
        return;
    copy.ApplyToLayers(Root(), m_current, false);
    // Needed again because NewPattern showed the fields before the copy was applied.
    ShowPatternState();
    if (m_grid)
        m_grid->invalid();
}

// Builds the real menu and looks in it, so the answer follows the same conditions as the menu
// shown to the user.
bool CMasterSequencerEditor::HasPatternMenuTag(int tag)
{
    CMenuBuilder menu;
    BuildPatternMenu(menu);
    return menu.HasTag(tag);
}

// Offers only what can work now: new and duplicate below the limit, delete with more than one
// pattern, paste with something on the clipboard, and load when pattern files were found.
void CMasterSequencerEditor::BuildPatternMenu(CMenuBuilder& menu)
{
    const int count = GetPatternCount();
    if (count < kMaxPatterns)
        menu.AddEntry("New Pattern", kTagNewPattern);
    // A duplicate is a new pattern too: not past the last one a sequencer holds.
    if (count < kMaxPatterns)
        menu.AddEntry("Duplicate Pattern", kTagDuplicatePattern);
    if (count > 1)
        menu.AddEntry("Delete Pattern", kTagDeletePattern);
    menu.AddEntry("Clear Pattern", kTagClearPattern);
    menu.AddSeparator();
    menu.AddEntry("Copy Pattern", kTagCopyPattern);
    if (HasDrumPatternClipboard())
        menu.AddEntry("Paste Pattern", kTagPastePattern);
    menu.AddSeparator();
    menu.AddEntry("Save Pattern", kTagSavePattern);
    if (m_factoryFiles.empty() && m_userFiles.empty())
        return;
    menu.BeginSubMenu("Load Pattern");
    const std::vector<std::string>* lists[2] = {&m_factoryFiles, &m_userFiles};
    const char* groups[2] = {"Factory", "User"};
    const int bases[2] = {kTagFactoryPattern, kTagUserPattern};
    for (int g = 0; g < 2; ++g)
    {
        if (lists[g]->empty())
            continue;
        menu.BeginSubMenu(groups[g]);
        // Tags stay inside their group's thousand.
        for (size_t i = 0; i < lists[g]->size() && i < 1000; ++i)
        {
            char name[kMaxPath] = {};
            GetFileName((*lists[g])[i].c_str(), name, false);
            // The tag is the group's base plus the position in its list, which
            // RunPatternMenuCommand turns back into a file: base plus 2 is the third file.
            menu.AddEntry(name, bases[g] + int(i));
        }
        menu.EndSubMenu();
    }
    menu.EndSubMenu();
}

void CMasterSequencerEditor::ShowPatternMenu(CView* anchor)
{
    if (!anchor)
        anchor = m_grid;
    if (!anchor || DrumLayers().empty())
        return;
    CMenuBuilder menu;
    BuildPatternMenu(menu);
    const CRect r = anchor->getViewSize();
    const int32_t tag = menu.Present(anchor, CPoint(r.left, r.bottom));
    // A negative tag means that nothing was chosen.
    if (tag >= 0)
        RunPatternMenuCommand(tag);
}

// Layers may have gone since the menu was built, so the root and the drum layers are checked
// again.
void CMasterSequencerEditor::RunPatternMenuCommand(int tag)
{
    CMasterChunkInstance* root = Root();
    if (!root || DrumLayers().empty())
        return;
    switch (tag)
    {
    case kTagNewPattern: NewPattern(); return;
    case kTagDuplicatePattern: DuplicatePattern(); return;
    case kTagDeletePattern: DeletePattern(); return;
    case kTagClearPattern: ClearPattern(); return;
    case kTagCopyPattern: CopyDrumPatternToClipboard(root, m_current); return;
    case kTagPastePattern:
        if (PasteDrumPatternFromClipboard(root, m_current))
        {
            ShowPatternState();
            if (m_grid)
                m_grid->invalid();
        }
        return;
    case kTagSavePattern: SavePattern(); return;
    default: break;
    }
    // File tags form open ranges and cannot be cases of the switch. The check against the current
    // list sizes makes a tag past the end do nothing.
    if (tag >= kTagFactoryPattern && tag < kTagFactoryPattern + int(m_factoryFiles.size()))
        LoadPatternFile(m_factoryFiles[size_t(tag - kTagFactoryPattern)].c_str());
    else if (tag >= kTagUserPattern && tag < kTagUserPattern + int(m_userFiles.size()))
        LoadPatternFile(m_userFiles[size_t(tag - kTagUserPattern)].c_str());
}

// Takes the frame from whichever of the three controls is in a window, since each may be missing
// from a skin. Null when none is.
CFrame* CMasterSequencerEditor::PatternFrame() const
{
    for (CView* view : {static_cast<CView*>(m_grid.get()), static_cast<CView*>(m_label.get()), static_cast<CView*>(m_nameBox.get())})
        if (view && view->getFrame())
            return view->getFrame();
    return nullptr;
}

// Keeps the text in m_lastMessage and logs it, so the error can be found even when there is no
// master editor to display it.
void CMasterSequencerEditor::ShowPatternMessage(const std::string& text)
{
    m_lastMessage = text;
    LogLine(text.c_str(), LOG_ERROR);
    if (CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr)
        root->ShowMessage(text.c_str(), kMessageBoxOk, kMessageBoxIconError);
}

bool CMasterSequencerEditor::SavePattern()
{
    char user[kMaxPath] = {};
    GetFolderPath(user, sizeof(user), kFolderUserFiles);
    char folder[kMaxPath] = {};
    const int length = std::snprintf(folder, sizeof(folder), "%s/Drum Patterns", user);
    // When the path does not fit, the dialog opens without a preset folder instead of with a
    // cut-off one.
    if (length < 0 || length >= int(sizeof(folder)))
        folder[0] = 0;
    else
        CreateFolderRecursive(folder);
    // The answer comes from a later idle pass, maybe after a rebuild of the window: it finds the
    // node's editor then.
    CMasterEditor* root = GetRootEditor() ? GetRootEditor()->AsMasterEditor() : nullptr;
    CFrame* frame = PatternFrame();
    // Shared between this call and the callbacks, which may run after it has returned; a local
    // captured by reference would be gone by then.
    auto saved = std::make_shared<bool>(false);
    ChooseFileToSave(
        FileDialogOwner(frame), frame, "Save Drum Pattern", folder[0] ? folder : nullptr, "vldp",
        "Velmora Drum Pattern", nullptr,
        [node = THeldPointer<CChunkInstance>(m_node), root, saved](const std::string& chosen) {
            // An empty path means that the dialog was cancelled.
            if (chosen.empty())
                return;
            // Saves on a yes. It is handed to the question as its callback, and called directly
            // with a yes when there is nothing to overwrite.
            auto write = [node, path = chosen, saved](int answer) {
                if (answer != kMessageBoxResultYes)
                    return;
                // The editor is looked up from the node at this point; if the dialog has been
                // closed the lookup may give nothing, and nothing is saved.
                if (auto* editor = dynamic_cast<CMasterSequencerEditor*>(EditorOf(node)))
                    *saved = editor->SavePatternFile(path.c_str());
            };
            if (!FileExists(chosen.c_str()))
                return write(kMessageBoxResultYes);
            if (root)
                root->AskMessage("Are you sure you want to overwrite this drum pattern file?", kMessageBoxYesNo,
                                 kMessageBoxIconQuestion, write);
            else
                write(ShowMessageBox(nullptr, GetProductCaption(),
                                     "Are you sure you want to overwrite this drum pattern file?", kMessageBoxYesNo,
                                     kMessageBoxIconQuestion));
        });
    // True only if the file was already written. False can also mean that the user has not
    // answered yet.
    return *saved;
}

bool CMasterSequencerEditor::SavePatternFile(const char* path)
{
    if (!path || !path[0] || DrumLayers().empty())
        return false;
    // Saves the pattern at the current index from all drum layers into one file.
    if (!WriteDrumPatternFile(Root(), m_current, path))
    {
        ShowPatternMessage(std::string("The drum pattern file could not be written: ") + path);
        return false;
    }
    // A pattern saved among the user's patterns is offered for loading at once.
    RefreshFileLists();
    return true;
}

void ShowMasterSequencePatternMenu(CMasterSequencerEditor* editor, CBaseControl* button)
{
    if (editor)
        editor->ShowPatternMenu(button);
}

// Holds the stored index within the patterns that exist: with 3 patterns a stored 5 gives 2. Gives
// -1 when there are none.
int CurrentPatternOf(CChunkInstance* sequencer)
{
    const int count = PatternCountOf(sequencer);
    return count > 0 ? std::clamp(IntOf(sequencer, "cs"), 0, count - 1) : -1;
}

bool WriteDrumPatternFile(CMasterChunkInstance* root, int patternIndex, const char* path)
{
    if (!root || !path || !path[0])
        return false;
    CDrumPattern pattern;
    pattern.ReadFromLayers(root, patternIndex);
    // The pattern is first written to memory, so a failure while building it leaves an existing
    // file as it was.
    CMyMemoryStream stream(4096);
    if (!pattern.Write(&stream))
        return false;
    return WriteWholeFile(path, stream.GetData(), stream.GetSize());
}

namespace
{
CBaseEditor* CreateMasterSequencerEditor(CBaseEditor* parent, CChunkInstance* node)
{
    return new CMasterSequencerEditor(parent, node);
}
} // namespace

void RegisterMasterSequencerEditor()
{
    // Ties the editor to the dialog's chunk type; the creator has to be registered before an
    // editor for that type is asked for.
    SetEditorCreator(CT_MASTER_SEQUENCE_EDITOR, CreateMasterSequencerEditor);
}
