/*
 * Edits a chain of curve segments whose lengths, levels and bends live in numbered entries, one of
 * which is selected at a time. Selecting an entry records which segment and field it belongs to,
 * and setting a value then snaps by that field, so the selection has to come before the write. A
 * press on a handle is turned into the one to four entries the drag will move, with their ranges
 * and directions. Splitting a segment goes through the same select, set and notify path, wrapped
 * in one edit.
 */
#include "gui/displays/SegmentCurveDisplay.h"

#include <algorithm>
#include <cmath>

#include "dsp/Converters.h"
#include "gui/displays/DisplayValues.h"

using namespace VSTGUI;

int CSegmentCurveDisplay::GetSegmentCount() const
{
    // A damaged or automated count never reaches past the 32 records.
    return std::clamp(IntEntry(5), 0, kSegments - 1) + 1;
}

void CSegmentCurveDisplay::SelectParameter(int index)
{
    CBaseDisplay::SelectParameter(index);
    m_selectedSegment = m_selectedField = -1;
    // Entries 0 to 5 leave both at -1, which keeps setValue from snapping them. Entry 13 gives
    // segment 1, field 3.
    if (index >= 6 && index < 6 + 4 * kSegments)
    {
        m_selectedSegment = (index - 6) / 4;
        m_selectedField = (index - 6) % 4;
    }
}

void CSegmentCurveDisplay::setValue(float value)
{
    // Snapping applies while a drag has an entry to move: lengths use the x grid, levels the y
    // grid, and the shape passes 0 steps.
    if (m_mouseDown && (m_dragX >= 0 || m_dragY >= 0) && m_selectedField >= 0 && std::isfinite(value))
        value = SnapToGrid(value, m_selectedField == 0 ? m_xSteps : (m_selectedField == 3 ? 0 : m_ySteps));
    const float before = EntryValue(m_currentIndex);
    CBaseDisplay::setValue(value);
    if (m_currentIndex == 2)
        m_xSteps = GridLinesOfCount(IntEntry(2));
    else if (m_currentIndex == 3)
        m_ySteps = GridLinesOfCount(IntEntry(3));
    if (value != before)
    {
        m_dirty = true;
        invalid();
    }
}

int CSegmentCurveDisplay::IntEntry(int i) const
{
    return StepOfValue(GetParameterAt(i), EntryValue(i));
}

void CSegmentCurveDisplay::Write(int entry, float value)
{
    SelectParameter(entry);
    setValue(value);
    NotifyValueChanged();
}

void CSegmentCurveDisplay::LoadSegments()
{
    for (int k = 0; k < kSegments; ++k)
        m_segments[k] = {EntryValue(Entry(k, 0)), EntryValue(Entry(k, 1)), EntryValue(Entry(k, 2)),
                         EntryValue(Entry(k, 3))};
    m_xSteps = GridLinesOfCount(IntEntry(2));
    m_ySteps = GridLinesOfCount(IntEntry(3));
}

// Handles come three to a segment (start, shape, end): a start or end moves its level and, with a
// neighbour, the boundary between the two lengths; the shape handle bends the segment.
void CSegmentCurveDisplay::PickDragParameters(const CPoint& position, const CButtonState& buttons)
{
    CBaseDisplay::PickDragParameters(position, buttons);
    m_pointGrabbed = 0;
    m_xDirection = m_x2Direction = m_yDirection = true;
    m_xMin = m_x2Min = m_yMin = m_y2Min = 0.0f;
    m_xMax = m_x2Max = m_yMax = m_y2Max = 1.0f;
    const int h = m_hoveredPoint;
    const int last = GetSegmentCount() - 1;
    CCursorType cursor = kCursorDefault;
    if (h >= 0 && h < GetPointCount() && h / 3 <= last)
    {
        m_pointGrabbed = 1;
        const int c = h / 3, kind = h % 3;
        cursor = kCursorVSize;
        // The second length runs against the first, and the first stops 0.01 short of their sum:
        // lengths 0.3 and 0.2 let it run from 0.01 to 0.49.
        auto boundary = [&](int first, int second) {
            m_dragX = Entry(first, 0);
            m_dragX2 = Entry(second, 0);
            m_xMin = 0.01f;
            m_xMax = EntryValue(m_dragX) + EntryValue(m_dragX2) - 0.01f;
            m_x2Direction = false;
            cursor = kCursorSizeAll;
        };
        if (kind == 0)
        {
            if (c >= 1)
                boundary(c - 1, c);
            m_dragY = Entry(c, 1);
            // A linked start takes the previous segment's end with it; the first start has no
            // previous one and pairs with the last end.
            if (m_linkedDrag)
                m_dragY2 = c >= 1 ? Entry(c - 1, 2) : Entry(last, 2);
        }
        else if (kind == 1)
        {
            m_dragY = Entry(c, 3);
            // A segment that rises on screen bends the other way for the same drag.
            m_yDirection = GetPointRect(3 * c + 2).getCenter().y >= GetPointRect(3 * c).getCenter().y;
        }
        else
        {
            if (c < last)
                boundary(c, c + 1);
            m_dragY = Entry(c, 2);
            if (m_linkedDrag)
                m_dragY2 = c < last ? Entry(c + 1, 1) : Entry(0, 1);
        }
    }
    if (CFrame* frame = getFrame())
        frame->setCursor(cursor);
}

// Control held switches the linked drag on (one undoable edit); the entry says whether it is on.
bool CSegmentCurveDisplay::IsLinkedDrag(const CButtonState& buttons) const
{
    if (buttons.getModifierState() & kControl)
    {
        // The query itself writes entry 4 while Control is held, hence the cast, and leaves that
        // entry selected.
        auto* self = const_cast<CSegmentCurveDisplay*>(this);
        self->SelectParameter(4);
        self->beginEdit();
        self->setValue(1.0f);
        self->NotifyValueChanged();
        self->endEdit();
    }
    return EntryValue(4) > 0.0f;
}

// A double click on a segment splits it where it was clicked, the new end at the clicked level.
bool CSegmentCurveDisplay::InsertPoint(int32_t point, const CPoint& position)
{
    const int n = GetSegmentCount();
    const int d = point / 3;
    if (n > kSegments - 1 || d >= n)
        return false;
    const float xs = float(GetPointRect(3 * d).getCenter().x), xe = float(GetPointRect(3 * d + 2).getCenter().x);
    if (!(xe > xs))
        return false;
    beginEdit();
    const float length = EntryValue(Entry(d, 0));
    // A length of 0.4 drawn from x 100 to 300 and clicked at 150 splits into 0.1 and 0.3.
    const float first = (float(position.x) - xs) * length / (xe - xs), second = length - first;
    // Copying from the top down reads each record before it is overwritten; segment d is copied
    // too, so d + 1 keeps the old end and shape.
    for (int k = n - 1; k >= d; --k)
        for (int f = 0; f < 4; ++f)
            Write(Entry(k + 1, f), EntryValue(Entry(k, f)));
    Write(5, ValueOfStep(GetParameterAt(5), n));
    const float level = MapRange(float(position.y), float(m_graphRect.bottom), float(m_graphRect.top), 0.0f, 1.0f, false);
    Write(Entry(d, 3), 0.5f);
    Write(Entry(d, 2), level);
    Write(Entry(d, 0), first);
    Write(Entry(d + 1, 1), level);
    Write(Entry(d + 1, 0), second);
    endEdit();
    ApplyChanges();
    return true;
}
