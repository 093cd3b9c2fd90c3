// The master sequencer dialog: every layer whose sequencer plays a drum part is a row of one drum
// grid (mute, solo, name, receive and play notes, the steps of the pattern all rows play at one
// index, a velocity lane for the selected row), and the dialog's editor that selects, creates,
// duplicates, deletes, clears, copies, pastes, loads and saves those patterns from its pattern
// menu and mirrors the dialog's settings into the sequencers.
// The grid reads its rows and patterns from the tree whenever it is used, so a layer or a pattern
// removed while the dialog is open never leaves it holding a freed node.
#pragma once
#include "gui/framework/BaseControl.h"
#include "gui/framework/BaseEditor.h"
#include "gui/framework/ChunkListener.h"

#include <string>
#include <vector>
#include "gui/framework/ViewPointer.h"

class CLayerChunkInstance;
class CMasterChunkInstance;
class CMenuBuilder;
class CSkinStyle;

// Colour values (the skin gives them as values, not named references); transparent when absent.
struct SMasterSequenceColours
{
    VSTGUI::CColor highlight {0, 0, 0, 0}, stepGrid {0, 0, 0, 0}, volumeFore {0, 0, 0, 0},
        volumeFrame {0, 0, 0, 0}, volumeBack {0, 0, 0, 0}, noteFore {0, 0, 0, 0}, noteFrame {0, 0, 0, 0},
        noteBack {0, 0, 0, 0}, back {0, 0, 0, 0}, frame {0, 0, 0, 0};
};

struct SMasterSequenceSettings
{
    int stepsPerPage = 16;
    int textWidth = 40;
    int rowHeight = 20;
    int padding = 4;
    const CSkinStyle* textStyle = nullptr;
    CMyImageList* bypassImage = nullptr;
    CMyImageList* soloImage = nullptr;
    float lineWidth = 2.0f;
    float radius = 4.0f;
};

class CMasterSequenceView : public CBaseControl, public CChunkListener
{
public:
    static constexpr int kMaxRows = 16;
    enum EZone
    {
        kZoneNone, kZoneMute, kZoneSolo, kZoneName, kZoneReceive, kZonePlay, kZoneSteps, kZoneVelocity, kZoneScroll
    };

    CMasterSequenceView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                        CComplexMidiSynthPreset* preset, CChunkInstance* dialog, const SMasterSequenceColours& colours,
                        const SMasterSequenceSettings& settings, const char* tooltipTitle, const char* tooltipText,
                        const char* name);
    CMasterSequenceView(const CMasterSequenceView&) = delete;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return nullptr; }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    bool ListensToLayer(int) const override { return true; }
    bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue, int stepValue,
                     double time) override;
    void OnParameterChanged(CParameter* parameter) override;

    // The rows and the patterns at the current index, read from the tree now.
    const std::vector<CLayerChunkInstance*>& GetDrumLayers();
    const std::vector<CChunkInstance*>& GetCurrentPatterns();
    void SelectPattern(int index, bool force);
    void SetStepCount(int count);
    void Layout();
    int HitTest(const VSTGUI::CPoint& where, int* row, int* step);
    int StepAtUnit(int unit) const;

    int GetCurrentPatternIndex() const { return m_patternIndex; }
    int GetStepCount() const { return m_stepCount; }
    int GetTotalUnits() const { return m_totalUnits; }
    int GetFirstUnit() const { return m_firstUnit; }
    int GetVisibleUnits() const { return m_visibleUnits; }
    int GetVisibleRows() const { return m_visibleRows; }
    int GetSelectedRow() const { return m_selectedRow; }
    int GetPlayingStep() const { return m_playingStep; }
    bool ShowsScrollStrip() const { return m_scrollShown; }
    float GetUnitWidth() const { return m_unitWidth; }
    const VSTGUI::CRect& GetGridArea() const { return m_gridArea; }
    const VSTGUI::CRect& GetVelocityLane() const { return m_lane; }
    const VSTGUI::CRect& GetScrollStrip() const { return m_strip; }
    VSTGUI::CRect GetRowCell(int row, int zone) const;

private:
    CMasterChunkInstance* Root() const;
    void Rebuild();
    CParameter* ZoneParameter(int zone, int row, int step);
    void SetGrabbedValue(float value);
    void WriteWindow();
    int UnitStart(int step) const;
    int Length(int row, int step) const;

    SMasterSequenceColours m_colours;
    SMasterSequenceSettings m_settings;
    std::vector<CLayerChunkInstance*> m_rows;
    std::vector<CChunkInstance*> m_patterns;
    int m_patternIndex = -1;
    int m_playingStep = -1;
    int m_laneHeight = 0;
    bool m_pressed = false;
    VSTGUI::CPoint m_pressPoint, m_lastPoint;
    uint32_t m_pressTime = 0;
    int m_pressFirstUnit = 0;
    int m_zone = 0, m_hoverRow = -1, m_hoverStep = -1;
    CParameter* m_grabbed = nullptr; // valid only from the press to the release
    float m_grabbedValue = 0.0f;
    VSTGUI::CRect m_content, m_header, m_gridArea, m_lane, m_strip;
    int m_x[6] = {};
    int m_firstUnit = 0, m_visibleUnits = 1, m_totalUnits = 0, m_stepCount = 0;
    bool m_scrollShown = false;
    float m_unitWidth = 1.0f;
    int m_visibleRows = 0;
    int m_selectedRow = 0;
};

class CMasterSequencerEditor : public CBaseEditor
{
public:
    CMasterSequencerEditor(CBaseEditor* parent, CChunkInstance* dialog);
    ~CMasterSequencerEditor() override;

    void valueChanged(VSTGUI::CControl* control) override;
    void Open() override;
    void Close() override;
    void SetCallbacks() override;
    void LookUpControls() override;

    void SelectPattern(int index);
    void ApplyToSequencers(int parameterIndex, float value);
    void ApplyToPatterns(int parameterIndex, float value);
    void NewPattern();
    void DeletePattern();
    void ClearPattern();
    // Reads the file first: a file that cannot be read changes nothing and says so.
    bool LoadPatternFile(const char* path);
    void RefreshFileLists();
    void ClearFileLists();
    void OnPreviousPattern();
    void OnNextPattern();
    void OnPatternMenu();
    // The pattern button's menu at the anchor (the button, else the grid): builds it, pops it up
    // and carries out the choice.
    void ShowPatternMenu(VSTGUI::CView* anchor);
    // The menu's commands by tag; HasPatternMenuTag says whether the menu built now offers it.
    void RunPatternMenuCommand(int tag);
    bool HasPatternMenuTag(int tag);
    // A copy of the current pattern appended after the last one, and made current.
    void DuplicatePattern();
    // Asks for the file (and before replacing one), then writes the current pattern once the answers
    // come; true when it was written at once. A failed write says so and leaves the old file whole.
    bool SavePattern();
    bool SavePatternFile(const char* path);

    int GetCurrentPatternIndex() const { return m_current; }
    int GetPatternCount();
    const std::vector<std::string>& GetFactoryFiles() const { return m_factoryFiles; }
    const std::vector<std::string>& GetUserFiles() const { return m_userFiles; }
    CMasterSequenceView* GetGrid() const { return m_grid; }
    void SetGrid(CMasterSequenceView* grid) { m_grid = grid; }
    const std::string& GetLastMessage() const { return m_lastMessage; }

    enum EPatternMenuTag
    {
        kTagNewPattern = 1,
        kTagDuplicatePattern = 2,
        kTagDeletePattern = 3,
        kTagClearPattern = 4,
        kTagCopyPattern = 5,
        kTagPastePattern = 6,
        kTagSavePattern = 7,
        kTagFactoryPattern = 1000, // + factory file
        kTagUserPattern = 2000,    // + user file
    };
    // Every layer's sequencer holds at most this many patterns.
    static constexpr int kMaxPatterns = 128;

private:
    CMasterChunkInstance* Root() const;
    std::vector<CLayerChunkInstance*> DrumLayers() const;
    void BuildPatternMenu(CMenuBuilder& menu);
    VSTGUI::CFrame* PatternFrame() const;
    void ShowPatternMessage(const std::string& text);
    void SetDialogValue(int index, float natural);
    void ShowPatternState();

    TViewPointer<CMasterSequenceView> m_grid;
    TViewPointer<CBaseControl> m_label;
    TViewPointer<CBaseControl> m_nameBox;
    std::vector<std::string> m_factoryFiles, m_userFiles;
    int m_current = -1;
    std::string m_lastMessage;
};

// The pattern menu of the dialog's menu button.
void ShowMasterSequencePatternMenu(CMasterSequencerEditor* editor, CBaseControl* button);
// Writes pattern n of every layer's sequencer as a drum pattern file, whole beside the file and
// renamed over it, so a failed write keeps the old file; false when nothing was written.
bool WriteDrumPatternFile(CMasterChunkInstance* root, int patternIndex, const char* path);
// The pattern a layer's sequencer shows ("cs", the first while none is chosen); -1 without any.
int CurrentPatternOf(CChunkInstance* sequencer);
void RegisterMasterSequencerEditor();
