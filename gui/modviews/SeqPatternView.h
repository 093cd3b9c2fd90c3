// The step sequencer's pattern view: the step mechanics of the pattern views with the sequencer's
// twelve lanes, a piano roll of 50 rows (or the drum kit's pads in drum mode) whose window scrolls
// and zooms and is kept in the node, note and chord names without the piano roll, recording of
// played notes into the steps and a dropped Standard MIDI File imported as one undoable command.
#pragma once
#include "gui/displays/StepPatternView.h"

// A forward declaration is enough because this header only holds and returns a pointer to a kit.
// Code that reads the kit's fields needs the full definition.
struct SDrumMap;

// The base class owns the step mechanics and reaches the sequencer's own rows through the
// protected overrides below. State for the visible rows and state for recording sit side by side
// here, and FollowsPlayingStep is where the recording flag changes the behaviour of the base.
class CSeqPatternView : public CStepPatternView
{
public:
    enum
    {
        // The order matters: kLaneCount must stay last because it sizes the parameter list, and
        // the six note lanes are consecutive, so kLaneNote1 + i reaches note i for i from 0 to 5.
        kLaneVelocity, kLaneLength, kLaneSlide, kLaneHold, kLaneTrigger, kLaneNote1, kLaneNote2, kLaneNote3,
        kLaneNote4, kLaneNote5, kLaneNote6, kLaneDrums, kLaneCount
    };
    // Three parameters in addition to twelve for each step. The builder pads or cuts the skin's
    // parameter list to exactly this length, so a new lane changes the layout the skins have to
    // supply.
    static constexpr int kParameterCount = 3 + kLaneCount * steppattern::kSteps;
    static constexpr int kNoteRows = 50;
    // The size of m_held, and so the upper limit for m_heldCount.
    static constexpr int kMaxHeldNotes = 12;
    static constexpr int kRowClick = 405;

    CSeqPatternView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                    CComplexMidiSynthPreset* preset, CChunkInstance* node, const SStepPatternColours& colours,
                    const SStepPatternSettings& settings, const char* tooltipTitle, const char* tooltipText,
                    const char* name);

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // The view can't be cloned; code that copies a view tree gets null here.
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void draw(VSTGUI::CDrawContext* context) override;
    // This is the wheel overload that carries the axis, so horizontal and vertical wheel movement
    // can be told apart.
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    // Hovering with a drag has no effect of its own; only onDrop acts on the data.
    void onDragEnter(VSTGUI::IDataPackage*, const VSTGUI::CPoint&) override {}
    void onDragLeave(VSTGUI::IDataPackage*, const VSTGUI::CPoint&) override {}
    void onDragMove(VSTGUI::IDataPackage*, const VSTGUI::CPoint&) override {}
    void OnParameterChanged(CParameter* parameter) override;
    void OnRefresh(CChunkInstance* node) override;
    // A new child and a removed one both end in a rebinding. Only the removal names the child; the
    // addition passes null.
    void OnChildAdded(CChunkInstance*) override { Rebind(nullptr, false); }
    void OnChildRemoved(CChunkInstance* child) override { Rebind(child, false); }

    // The label of a step's notes: "--", a note name, or the chord table's name.
    void GetStepNoteLabel(int step, char* out, int size) const;
    void ScrollRowsUp();
    void ScrollRowsDown();
    void ScrollColumnsRight();

    // Recording.
    void StartRecording();
    void StopRecording();
    void RecordNote(int note, int velocity, double time);
    void SetRecordedStepLength(int step, double start, double end);
    void AdvanceRecordStep();
    void ImportMidiFile(const char* path);
    bool IsRecording() const { return m_recording; }
    int GetRecordingStep() const { return m_recordStep; }
    void SetRecordVelocity(bool on) { m_recordVelocity = on; }
    void SetUpdateStepCount(bool on) { m_updateSteps = on; }

    const SDrumMap* GetDrumKit() const { return m_kit; }
    int GetRowCount() const { return m_rowCount; }
    int GetFirstRow() const { return m_firstRow; }
    int GetVisibleRows() const { return m_visibleRows; }
    float GetRowHeight() const { return m_rowHeight; }
    uint32_t GetLitPads() const { return m_litPads; }
    // These rectangles are returned by reference, so a kept reference shows the values of later
    // layouts and is valid only as long as the view.
    const VSTGUI::CRect& GetRowsArea() const { return m_rowsArea; }
    const VSTGUI::CRect& GetKeyColumn() const { return m_keyColumn; }
    const VSTGUI::CRect& GetNoteRow() const { return m_noteRow; }
    bool ShowsPianoRoll() const { return m_pianoRoll; }
    bool IsDrumMode() const { return m_drumMode; }

protected:
    void ReadNodeValues() override;
    void UpdateLayout() override;
    bool HitOwnRow(const VSTGUI::CPoint& where, int p) override;
    bool DescribeOwnRow(int step, char* lane, char* value, int max) const override;
    void DragOwn(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void ShowContextMenu(const VSTGUI::CPoint& where) override;
    void NewStepLanes(float* lanes) const override;
    // The event value is the step index itself, and the second argument is ignored.
    int StepOfEvent(int eventValue, int) const override { return eventValue; }
    void OnNoteEvent(int type, int key, int velocity, double time) override;
    // False while recording, when m_recordStep holds the position and the playing step must not
    // take over.
    bool FollowsPlayingStep() const override { return !m_recording; }

private:
    void DrawNotes(VSTGUI::CDrawContext* context);
    void DrawDrums(VSTGUI::CDrawContext* context);
    void DrawRowLines(VSTGUI::CDrawContext* context);
    void DrawLabels(VSTGUI::CDrawContext* context);
    void WriteRowWindow();
    void WriteColumnWindow();
    void ToggleRow(int step, const VSTGUI::CPoint& where);
    void Transpose(int delta, bool allSteps);
    void SetDrumKit(int index);
    int RowAt(float y) const;

    int m_vt = 0, m_dk = 0, m_previousMode = -1;
    bool m_re = false;
    // Null until a kit has been set, so users of GetDrumKit have to test it. The view declares no
    // destructor that would free the kit.
    const SDrumMap* m_kit = nullptr;
    uint32_t m_litPads = 0;
    bool m_drumMode = false, m_noteEditing = true, m_pianoRoll = true;
    // Rows.
    int m_rowCount = kNoteRows, m_visibleRows = 0, m_minimumRows = 1, m_maximumRows = kNoteRows, m_firstRow = 0;
    int m_savedFirstRow = 0;
    float m_rowHeight = 0;
    VSTGUI::CRect m_rowsArea, m_keyColumn, m_noteRow;
    // Recording.
    bool m_recording = false, m_recordVelocity = true, m_updateSteps = true;
    // The previous step and the first note start at -1, which is neither a step index nor a MIDI
    // note, so it can stand for none yet.
    int m_recordStep = 0, m_previousRecordStep = -1, m_firstNote = -1;
    double m_firstTime = 0, m_previousChordStart = 0, m_chordStart = 0;
    // The number of entries of m_held in use, from 0 to kMaxHeldNotes; check it before a note is
    // appended.
    int m_heldCount = 0;
    int m_held[kMaxHeldNotes] = {};
    int m_drumBits = 0, m_drumVelocity = 0;
};
