// The step mechanics the arpeggiator and step sequencer pattern views share: a pattern of up to 32
// steps drawn as grid columns (a step covers as many columns as its length asks), the lanes of a
// step kept as a copy of the bound pattern's values, the hit test, drags, quick-click toggles and
// wheel edits of velocity, length, slide, hold and trigger, inserting and deleting steps, the
// column scroll thumb, the playing step followed from note events, and the binding to the pattern
// the node's "cs" names, which follows the pattern collection when patterns come and go.
#pragma once
#include "gui/framework/BaseControl.h"
#include "gui/framework/ChunkListener.h"

#include <cstdint>
#include <new>

class CSkinStyle;

namespace steppattern
{
constexpr int kSteps = 32;
constexpr int kMaxLengthIndex = 10;
// Per length index 0..10: the length in steps, the repeats inside one column, the grid columns.
extern const float kLengthInSteps[kMaxLengthIndex + 1];
extern const int kRepeats[kMaxLengthIndex + 1];
extern const int kGridColumns[kMaxLengthIndex + 1];
// A length index read from anywhere, kept inside the tables.
inline int ClampLength(int index)
{
    return index < 0 ? 0 : (index > kMaxLengthIndex ? kMaxLengthIndex : index);
}
// The letter of a step in the pattern keys: "0".."9", then "A".."V".
char StepLetter(int step);
// The drag codes outside the parameter indexes.
constexpr int kColumnDrag = 403;
constexpr int kRowDrag = 404;
// A parameter's plain integer (a list index, a count) and back to its control value.
int PlainInt(const CParameter* parameter);
float ControlValueOfInt(const CParameter* parameter, int value);
int IntOfControlValue(const CParameter* parameter, float value);
} // namespace steppattern

struct SStepPatternColours
{
    const VSTGUI::CColor* whiteKey = nullptr;
    const VSTGUI::CColor* blackKey = nullptr;
    const VSTGUI::CColor* scaleKey = nullptr;
    const VSTGUI::CColor* highlight = nullptr;
    const VSTGUI::CColor* stepGrid = nullptr;
    const VSTGUI::CColor* volumeFore = nullptr;
    const VSTGUI::CColor* volumeFrame = nullptr;
    const VSTGUI::CColor* volumeBack = nullptr;
    const VSTGUI::CColor* noteFore = nullptr;
    const VSTGUI::CColor* noteFrame = nullptr;
    const VSTGUI::CColor* noteBack = nullptr;
    const VSTGUI::CColor* back = nullptr;
    const VSTGUI::CColor* frame = nullptr;
};

// Sizes come scaled by the skin; the steps per page do not.
struct SStepPatternSettings
{
    bool showPianoRoll = true;
    int stepsPerPage = 8;
    int textWidth = 30;
    int textHeight = 10;
    int velocityHeight = 0;
    const CSkinStyle* textStyle = nullptr;
    float lineWidth = 2.0f;
    float radius = 4.0f;
};

class CStepPatternView : public CBaseControl, public CChunkListener
{
public:
    // Lane numbers of the shared lanes inside a step.
    struct SLanes
    {
        int count;
        int velocity, length, slide, hold, trigger;
        const char* letters; // one key letter per lane
    };

    CStepPatternView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                     CComplexMidiSynthPreset* preset, CChunkInstance* node, const SStepPatternColours& colours,
                     const SStepPatternSettings& settings, const SLanes& lanes, const char* tooltipTitle,
                     const char* tooltipText, const char* name);
    CStepPatternView(const CStepPatternView&) = delete;
    ~CStepPatternView() override;

    // CView
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    void setValue(float value) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    // CBaseControl
    void SelectParameter(int index) override;
    // The hint names the step and lane under the pointer and reads its value in the lane's unit;
    // elsewhere it is the view's own.
    void GetTooltip(char* title, char* text, int max) const override;
    void SetChunkInstance(CChunkInstance* node) override;
    void Attach() override;
    void Detach(int32_t tag = 0) override;
    bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue, int stepValue,
                     double time) override;

    // CChunkListener
    void SetChunk(CChunkInstance* node) override { SetChunkInstance(node); }
    void OnChunkDeleted() override;

    // Columns over the current steps.
    int GetStepCount() const;
    int GetStepColumns(int step) const;
    int CountColumns() const;
    int FindStepAtColumn(int column) const;
    int GetStepStartColumn(int step) const;

    void SelectPattern(int number, bool force);
    void InsertStep();
    void DeleteStep();

    // The lane copy of a step (natural values: floats 0..1, indexes, note values, bits).
    float GetLane(int step, int lane) const;
    int GetLaneInt(int step, int lane) const;
    CChunkInstance* GetPattern() const { return m_pattern; }
    int GetPatternNumber() const { return m_patternNumber; }
    int GetHighlightedStep() const { return m_highlightedStep; }
    int GetSelectedStep() const { return m_selectedStep; }
    int GetFirstColumn() const { return m_firstColumn; }
    int GetVisibleColumns() const { return m_visibleColumns; }
    int GetTotalColumns() const { return m_totalColumns; }
    bool IsScrollable() const { return m_scrollable; }
    float GetColumnWidth() const { return m_columnWidth; }
    int GetHoverCode() const { return m_hoverCode; }
    int GetHitParameter() const { return m_hitParameter; }
    const VSTGUI::CRect& GetStepRect(int step) const { return m_stepRects[step]; }
    const VSTGUI::CRect& GetVelocityArea() const { return m_velocityArea; }
    const VSTGUI::CRect& GetGridArea() const { return m_gridArea; }
    const VSTGUI::CRect& GetTriggerRow() const { return m_triggerRow; }
    const VSTGUI::CRect& GetHoldRow() const { return m_holdRow; }
    const VSTGUI::CRect& GetSlideRow() const { return m_slideRow; }
    const VSTGUI::CRect& GetStepNumberRow() const { return m_stepNumberRow; }
    const VSTGUI::CRect& GetScrollThumb() const { return m_scrollThumb; }
    // Lays the view out now (every draw does it first).
    void Layout() { UpdateLayout(); }

protected:
    // The view index of a step's lane.
    int ViewIndex(int step, int lane) const { return 3 + m_lanes.count * step + lane; }
    // Reads the node's mirrored values (mode, gate, steps ...).
    virtual void ReadNodeValues();
    virtual void UpdateLayout() = 0;
    // The hit test over the shared rows; an own row of a subclass first.
    virtual void HitTest(const VSTGUI::CPoint& where);
    virtual bool HitOwnRow(const VSTGUI::CPoint&, int) { return false; }
    // The lane name and value text of a subclass's own row under the pointer; false: none.
    virtual bool DescribeOwnRow(int, char*, char*, int) const { return false; }
    // A drag of a code the base does not know (note choice, row drag).
    virtual void DragOwn(const VSTGUI::CPoint&, const VSTGUI::CButtonState&) {}
    virtual void ShowContextMenu(const VSTGUI::CPoint& where) = 0;
    // The lanes of a new step.
    virtual void NewStepLanes(float* lanes) const = 0;
    // A layer's note event while the view follows the playing step; true when handled.
    virtual int StepOfEvent(int eventValue, int stepValue) const = 0;
    virtual void OnNoteEvent(int, int, int, double) {}
    // Whether a note event moves the highlight (recording holds it).
    virtual bool FollowsPlayingStep() const { return true; }
    virtual void OnPatternBound() {}
    virtual int SlideLaneShownRow() const { return m_slideShown ? 1 : 0; }

    // One step edit: select, set, tell the editor when a pattern is bound.
    void WriteLane(int step, int lane, float value);
    void WritePatternSteps(int last);
    void LoadStepEditState(int step);
    void LayoutColumns(float gridLeft, float gridRight, float areaTop, float areaBottom);
    void ClampFirstColumn();
    void ScrollToStep(int step);
    // Drawing shared by both views.
    void DrawFrame(VSTGUI::CDrawContext* context);
    void DrawStepNumbers(VSTGUI::CDrawContext* context);
    void DrawLabel(VSTGUI::CDrawContext* context, const VSTGUI::CRect& row, const char* text);
    void DrawColumnLines(VSTGUI::CDrawContext* context);
    void DrawRowLine(VSTGUI::CDrawContext* context, float y, float left);
    void DrawScrollBar(VSTGUI::CDrawContext* context);
    void DrawCells(VSTGUI::CDrawContext* context, int step, float left, float right);
    void DrawHighlight(VSTGUI::CDrawContext* context, float top, float bottom);
    uint32_t Ticks() const;
    CChunkInstance* FindPatterns() const;
    int PatternCount(const CChunkInstance* excluded = nullptr) const;
    CChunkInstance* PatternAt(int index, const CChunkInstance* excluded = nullptr) const;
    void BindPattern(CChunkInstance* pattern);
    void Rebind(const CChunkInstance* excluded, bool force);
    CParameter* NodeParameter(const char* key) const;
    int NodeInt(const char* key, int fallback = 0) const;
    void WriteNodeInt(const char* key, int value, bool notify);

    // The collection of patterns, listened to for patterns added, removed and replaced.
    class CPatternsListener : public CChunkListener
    {
    public:
        explicit CPatternsListener(CStepPatternView* owner) : CChunkListener(nullptr, true, false), m_owner(owner) {}
        void OnChildAdded(CChunkInstance*) override { m_owner->Rebind(nullptr, false); }
        void OnChildRemoved(CChunkInstance* child) override { m_owner->Rebind(child, false); }
        void OnChildReplaced(CChunkInstance* old, CChunkInstance*) override { m_owner->Rebind(old, false); }
        void OnRefresh(CChunkInstance*) override { m_owner->Rebind(nullptr, false); }
        void OnChunkDeleted() override;

    private:
        CStepPatternView* m_owner;
    };

    SStepPatternColours m_colours;
    SLanes m_lanes;
    CPatternsListener m_patternsListener;
    CChunkInstance* m_pattern = nullptr; // not owned; dropped whenever the collection changes
    int m_patternNumber = -1;
    // Mirrors of the node.
    int m_ns = 0, m_md = 0, m_vm = 0;
    bool m_bp = false;
    float m_dr = 0.5f;
    int m_highlightedStep = -1;
    int m_selStep = -1, m_selLane = -1;
    SStepPatternSettings m_settings;
    // Drag state.
    bool m_dragging = false;
    int m_hoverCode = -1, m_hitParameter = -1, m_selectedStep = -1;
    int m_savedFirstColumn = 0;
    VSTGUI::CPoint m_downPoint, m_lastPoint;
    uint32_t m_downTime = 0, m_upTime = 0;
    float m_dragStart = 0.0f;
    VSTGUI::CCursorType m_cursor = VSTGUI::kCursorDefault;
    float m_edit[12] = {}; // the selected step's lanes at the hover
    bool m_slideShown = false, m_scrollable = false, m_armed = false;
    // Columns.
    int m_firstVisibleStep = 0, m_lastVisibleStep = 0, m_firstColumn = 0, m_visibleColumns = 1, m_totalColumns = 0;
    float m_columnWidth = 1.0f;
    float m_values[steppattern::kSteps][12] = {};
    VSTGUI::CRect m_content, m_gridArea, m_nameColumn, m_stepNumberRow, m_velocityArea, m_slideRow, m_holdRow,
        m_triggerRow, m_scrollThumb;
    VSTGUI::CRect m_stepRects[steppattern::kSteps];
};

class CArpPatternView : public CStepPatternView
{
public:
    enum
    {
        kLaneVelocity, kLaneLength, kLaneNote, kLaneSlide, kLaneHold, kLaneTrigger, kLaneCount
    };
    static constexpr int kParameterCount = 3 + kLaneCount * steppattern::kSteps;

    CArpPatternView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                    CComplexMidiSynthPreset* preset, CChunkInstance* node, const SStepPatternColours& colours,
                    const SStepPatternSettings& settings, const char* tooltipTitle, const char* tooltipText,
                    const char* name);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void draw(VSTGUI::CDrawContext* context) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    void OnParameterChanged(CParameter* parameter) override;

    const VSTGUI::CRect& GetNoteRow() const { return m_noteRow; }
    bool ShowsNoteRow() const { return m_noteShown; }
    // The label of a note choice; a choice past the labels shows its number.
    static void NoteChoiceLabel(int choice, char* out, int size);

protected:
    void UpdateLayout() override;
    bool HitOwnRow(const VSTGUI::CPoint& where, int p) override;
    void DragOwn(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void ShowContextMenu(const VSTGUI::CPoint& where) override;
    void NewStepLanes(float* lanes) const override;
    int StepOfEvent(int, int stepValue) const override { return stepValue; }
    // The arpeggiator plays its pattern's own step count; the node's mirror may never have taken it.
    void ReadNodeValues() override;
    void OnPatternBound() override { ReadNodeValues(); }

private:
    VSTGUI::CRect m_noteRow;
    bool m_noteShown = true;
};

// Opens a context menu at a point of a view: the entries come from fill, the chosen tag is returned
// (-1 when dismissed). The menu lives in the view's frame while it is shown.
class CPopupMenu;
int RunViewContextMenu(CBaseControl* view, const VSTGUI::CPoint& where, void (*fill)(CPopupMenu*, void*),
                       void* context);
