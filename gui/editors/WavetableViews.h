// The views of the wavetable editor dialog: the waveform area that shows the current frame and
// edits the source keyframe (free-hand, grid painting, line handles), the strip of processor rows
// with their keyframe markers, and the recording of a File Source with its period markers. Each
// reaches its dialog through its control listener and changes the wavetable only through the
// dialog's operations and its undoable commands.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/framework/BaseControl.h"

// Only pointers and references to these types appear below, so forward declarations are enough.
// Code that calls into one of them has to include its full definition.
class CFileSourceProcessor;
class CMyImageList;
class CSkinStyleImpl;
class CWavetableEditorDialogEditor;
class CAudioBuffer;
struct SElementRecord;

// Each view keeps its own copy of this struct, so changing the original later does not reach a
// view that is already built. The copy duplicates just the pointers: the struct has no destructor
// and releases none of the styles or images.
struct SWavetableViewLook
{
    // Style and image pointers stay null until the code that fills in the look sets them, whereas
    // the colours and sizes below already have usable defaults.
    CSkinStyleImpl* backStyle = nullptr;
    CSkinStyleImpl* textStyle = nullptr;
    CSkinStyleImpl* itemStyle = nullptr;
    CSkinStyleImpl* markerStyle = nullptr;
    CSkinStyleImpl* scrollbarStyle = nullptr;
    CSkinStyleImpl* bypassOnStyle = nullptr;
    CSkinStyleImpl* bypassOffStyle = nullptr;
    CMyImageList* settingsImage = nullptr;
    CMyImageList* bypassImage = nullptr;
    VSTGUI::CColor line {82, 182, 230, 255};
    // Same colour as line but with alpha 150 of 255, about 59 percent opaque, so what lies beneath
    // still shows through.
    VSTGUI::CColor line2 {82, 182, 230, 150};
    VSTGUI::CColor grid {120, 140, 170, 255};
    VSTGUI::CColor pointBack {44, 54, 74, 255};
    VSTGUI::CColor pointFrame {150, 214, 255, 255};
    VSTGUI::CColor waveIndex {150, 214, 255, 255};
    VSTGUI::CColor keyframe {242, 164, 64, 255};
    VSTGUI::CColor waveform {82, 182, 230, 255};
    // The low alpha, 60 of 255 or about 24 percent, leaves whatever is drawn under the selection
    // readable.
    VSTGUI::CColor selection {150, 214, 255, 60};
    float lineWidth = 2.0f;
    float pointLineWidth = 2.0f;
    float pointRectRadius = 4.0f;
    int32_t settingsImageOffset = 10;
    // Keyframe view
    int32_t headerHeight = 20;
    int32_t listboxWidth = 80;
    int32_t itemHeight = 20;
    int32_t itemSpacing = 2;
    int32_t buttonHeight = 16;
    // File source view
    int32_t scrollbarSize = 20;
    int32_t scrollbarSpacing = 2;
    int32_t markerSize = 20;
};

class CWavetableViewBase : public CBaseControl
{
public:
    CWavetableViewBase(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, const SWavetableViewLook& look);
    // The dialog is reached through the control listener, so the result depends on the listener
    // being set. The view does not own what it returns.
    CWavetableEditorDialogEditor* Dialog() const;
    // Refers to the view's own member, so the reference must not outlive the view.
    const SWavetableViewLook& GetLook() const { return m_look; }

protected:
    // Subtract two readings as uint32_t instead of comparing them with a less-than test. Unsigned
    // subtraction survives a wrap of the counter: from 0xFFFFFFFB to 5 it gives 10.
    uint32_t Ticks() const;
    float Scaled(float value) const;
    // Begins an edit on the parameter at a position as a gesture of the view.
    void BeginEditAt(int position);

    // Held by value, so newCopy() gives the duplicate its own set of sizes and colours, though
    // both point to the same styles and images.
    SWavetableViewLook m_look;
};

// ---- The waveform area -----------------------------------------------------------------------

class CWavetableWaveformEditorView : public CWavetableViewBase
{
public:
    // Positions count from zero in declaration order, here 0 to 6, and are plain ints where they
    // are passed on. Inserting or reordering an entry shifts the later values, so whatever
    // supplies the parameters must follow the same order.
    enum EPosition { kWv = 0, kWt, kXq, kYq, kWb, kBt, kPh };
    // A point can have several handles, so the point index alone does not identify one; point and
    // kind together do.
    struct SHandle
    {
        int32_t point;
        int32_t kind;  // 0 start, 1 end, 2 curvature, 3 first control, 4 second control
        VSTGUI::CRect square;
    };

    using CWavetableViewBase::CWavetableViewBase;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // The implicit copy constructor takes over all members, including the laid-out rectangles, the
    // handles and any press in progress, not just the settings.
    VSTGUI::CView* newCopy() const override { return new CWavetableWaveformEditorView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void setValue(float value) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void Refresh() override;

    void LayOut();
    void UpdateCurves();
    // A stroke between two points in view coordinates into the selected Wave Source keyframe.
    void DrawSegment(VSTGUI::CPoint p, VSTGUI::CPoint q);
    // Cell indices start at zero, which leaves -1 free as the "no cell" value that m_cellColumn
    // and m_cellRow start with.
    void PaintCell(int32_t column, int32_t row);
    void CreateRandom();
    void ShowMenu();
    const VSTGUI::CRect& GetPlot() const { return m_plot; }
    // Refers to the live vector. Code that rebuilds the handles invalidates iterators and element
    // references taken from it.
    const std::vector<SHandle>& GetHandles() const { return m_handles; }
    int32_t GetHoveredHandle() const { return m_hoveredHandle; }
    bool IsStale() const { return m_stale; }

private:
    bool Editable() const;
    int32_t SourceType() const;
    int32_t Grid(int position) const;
    void UpdateHover(const VSTGUI::CPoint& where);
    void LoadLibraryWaveform(int32_t index);

    VSTGUI::CRect m_plot;
    VSTGUI::CRect m_menuButton;
    std::vector<float> m_frameColumns;
    std::vector<float> m_sourceColumns;
    bool m_hasSource = false;
    // Starts true because a new view has empty column vectors and no curve to show yet.
    bool m_stale = true;
    bool m_hover = false;
    bool m_pressed = false;
    bool m_link = false;
    bool m_editOpen = false;
    // A default point is (0, 0), which is also a real position, so this and m_press mean something
    // only in connection with a press. Mouse moves arrive as separate positions; joining the
    // previous one to the current one keeps a fast stroke free of gaps.
    VSTGUI::CPoint m_last;
    VSTGUI::CPoint m_press;
    std::vector<SHandle> m_handles;
    // An index into m_handles, with -1 for none. It can point to a different handle, or past the
    // end, once the vector is rebuilt, so the two have to be updated together.
    int32_t m_hoveredHandle = -1;
    int32_t m_cellColumn = -1, m_cellRow = -1;
    int32_t m_grabbedCurve = 0;
};

// ---- The processor rows and keyframe markers --------------------------------------------------

class CWavetableKeyframeView : public CWavetableViewBase
{
public:
    enum EPosition { kKv = 0, kKi, kPi, kId, kNw };
    enum EArea
    {
        kAreaNone = 0,
        kAreaName = 1,
        kAreaMenu = 2,
        kAreaBypass = 3,
        kAreaRow = 4,
        kAreaHeader = 5,
        kAreaMarker = 6,
        kAreaFrameLine = 7,
        kAreaAdd = 8,
    };
    // A default hit means nothing was found. Test area first: processor and marker start at -1,
    // but frame starts at 0, which is a valid frame.
    struct SHit
    {
        int32_t area = kAreaNone;
        int32_t processor = -1;
        int32_t marker = -1;
        int32_t frame = 0;
    };
    // Processor and keyframe are held as indices, so adding, removing or reordering either can
    // make stored markers name the wrong one until they are laid out again.
    struct SMarker
    {
        int32_t processor;
        int32_t keyframe;
        VSTGUI::CRect square;
    };

    using CWavetableViewBase::CWavetableViewBase;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWavetableKeyframeView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    void LayOut();
    SHit HitTest(const VSTGUI::CPoint& where);
    void SelectKeyframeMarker(int32_t processor, int32_t keyframe);
    // The grid lines of a frame count over a timeline width: their frames and which are major.
    static void GridLines(int32_t frameCount, int32_t itemHeight, float timelineWidth, std::vector<int32_t>& frames,
                          std::vector<bool>& major);
    const std::vector<SMarker>& GetMarkers() const { return m_markers; }
    int32_t GetHighlighted() const { return m_highlighted; }
    const VSTGUI::CRect& GetTimeline() const { return m_timeline; }
    // Accepts fractional frames, while FrameAt() returns whole ones, so a trip from frame to x and
    // back can lose the fraction.
    float FrameX(float frame) const;
    VSTGUI::CRect RowRect(int32_t processor) const;
    VSTGUI::CRect BypassRect(int32_t processor) const;
    VSTGUI::CRect MenuRect(int32_t processor) const;
    const VSTGUI::CRect& GetAddRect() const { return m_addRect; }

private:
    int32_t FrameAt(float x) const;
    int32_t FrameCount() const;
    void ShowProcessorMenu(int32_t processor, const VSTGUI::CPoint& where);
    void ShowAddEffectMenu(const VSTGUI::CPoint& where);

    VSTGUI::CRect m_header;
    VSTGUI::CRect m_names;
    VSTGUI::CRect m_timeline;
    VSTGUI::CRect m_addRect;
    float m_rowsTop = 0.0f;
    std::vector<SMarker> m_markers;
    int32_t m_highlighted = -1;
    bool m_pressed = false;
    // Keeps what was under the mouse at the press, so later moves and the release can refer to
    // that target even when the pointer has left it.
    SHit m_pressHit;
    uint32_t m_pressTime = 0;
    VSTGUI::CPoint m_pressPoint;
    float m_dragStart = 0.0f;
    int32_t m_pressButtons = 0;
};

// ---- The recording of a File Source -------------------------------------------------------------

class CWavetableFileSourceView : public CWavetableViewBase
{
public:
    enum EPosition { kFs = 0, kWs, kFp, kMi, kMs };
    // These values overlap with those of the keyframe view's EArea: 1 is the waveform here but the
    // name there. An area number is meaningful only together with its view.
    enum EArea { kAreaNone = 0, kAreaWaveform = 1, kAreaWindow = 2, kAreaPosition = 3 };

    CWavetableFileSourceView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                             CComplexMidiSynthPreset* preset, CChunkInstance* node, const SWavetableViewLook& look);
    // An implicit copy would merely duplicate the raw pointers m_source and m_audio. newCopy()
    // runs through this constructor, so a new pointer member has to be handled here as well as in
    // the destructor.
    CWavetableFileSourceView(const CWavetableFileSourceView& other);
    ~CWavetableFileSourceView() override;
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWavetableFileSourceView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;

    void SetSource(CFileSourceProcessor* source);
    void SetVisibleRange(int32_t first, int32_t last);
    void LayOut();
    int32_t GetFirstVisible() const { return m_first; }
    int32_t GetLastVisible() const { return m_last; }
    float GetZoom() const { return m_zoom; }
    float GetWholeZoom() const { return m_wholeZoom; }
    int32_t GetSelectionFirst() const { return m_selectionFirst; }
    int32_t GetSelectionLast() const { return m_selectionLast; }
    void SetSelection(int32_t first, int32_t last);
    const VSTGUI::CRect& GetWaveformArea() const { return m_waveArea; }
    // A float holds whole numbers exactly only up to 16777216, so beyond that neighbouring samples
    // can land on the same x.
    float SampleX(float sample) const;
    // Resolution depends on the zoom. With 48000 samples across 480 pixels, one pixel spans 100
    // samples, so whole-pixel mouse positions reach only about every hundredth sample.
    int32_t SampleAt(float x) const;
    // The markers' x positions that are drawn (within the area, more than 5 scaled pixels apart).
    std::vector<float> DrawnMarkers() const;
    void RunMenuChoice(int32_t choice);

private:
    int32_t UpdateHover(const VSTGUI::CPoint& where);
    VSTGUI::CRect Thumb() const;
    // An exact float comparison. To return to the whole view, m_zoom must be assigned from
    // m_wholeZoom; recomputing it could leave a tiny rounding difference that still counts as
    // zoomed. Both start at 1, so a new view is not zoomed.
    bool Zoomed() const { return m_zoom != m_wholeZoom; }

    CFileSourceProcessor* m_source = nullptr;
    CAudioBuffer* m_audio = nullptr;
    int32_t m_first = 0;
    int32_t m_last = 0;
    float m_zoom = 1.0f;
    float m_wholeZoom = 1.0f;
    std::vector<float> m_columns;
    int32_t m_selectionFirst = 0;
    int32_t m_selectionLast = 0;
    VSTGUI::CRect m_back, m_waveArea, m_strip;
    int32_t m_hoverArea = kAreaNone;
    bool m_hover = false;
    bool m_pressed = false;
    bool m_selecting = false;
    bool m_windowDrag = false;
    float m_pressX = 0.0f;
    // Thumb edges kept alongside m_pressX allow a drag to use the total distance from the press,
    // without adding up rounding errors. With a thumb at 40 to 80 pressed at x 100, moving to 130
    // gives 70 to 110.
    float m_thumbLeft = 0.0f, m_thumbRight = 0.0f;
    uint32_t m_lastClickTime = 0;
    VSTGUI::CPoint m_lastClickPoint;
};

// The builders return the base view type, so a caller that needs a view's own methods has to cast
// the result.
VSTGUI::CView* BuildWavetableWaveformEditorView(const SElementRecord& record);
VSTGUI::CView* BuildWavetableKeyframeView(const SElementRecord& record);
VSTGUI::CView* BuildWavetableFileSourceView(const SElementRecord& record);
