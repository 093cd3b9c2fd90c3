// The base of the displays that edit a chain of up to 32 curve segments stored as records of
// four entries after six leading ones (0 mode, 2 "xq", 3 "yq", 4 linked drag, 5 "ns"): the key
// scaler's curve and the waveshaper's. Selection, grid snapping, the drag's choice of entries,
// the linked-drag switch and the split of a segment live here once.
#pragma once

#include "gui/framework/CurveSegments.h"
#include "gui/framework/DisplayBase.h"

class CSegmentCurveDisplay : public CBaseDisplay
{
public:
    static constexpr int kSegments = 32;

    using CBaseDisplay::CBaseDisplay;
    CSegmentCurveDisplay(const CSegmentCurveDisplay& other) = default;

    void setValue(float value) override;
    void SelectParameter(int index) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;
    bool IsLinkedDrag(const VSTGUI::CButtonState& buttons) const override;
    bool InsertPoint(int32_t point, const VSTGUI::CPoint& position) override;

    // The segments in use (1..32): "ns" + 1, kept within the records.
    int GetSegmentCount() const;
    const SCurveSegment& GetSegment(int i) const { return m_segments[i]; }

protected:
    // Entry of field f (0 length, 1 start, 2 end, 3 shape) of segment k.
    static int Entry(int k, int f) { return 6 + 4 * k + f; }
    // Writes one entry as an edit of the user's would, notifying the node.
    void Write(int entry, float value);
    // A whole-number entry ("ns", "xq", "yq") as its parameter holds it.
    int IntEntry(int i) const;
    // Reads the segment records and the grid counts from the entries.
    void LoadSegments();

    int m_selectedSegment = -1, m_selectedField = -1;
    int m_xSteps = 0, m_ySteps = 0;
    SCurveSegment m_segments[kSegments] = {};
};
