// The waveform of the sample editor's current region: its playback range, fades, loop, crossfade
// and slice markers edited on the waveform, zoom and scroll, a selection that becomes a loop or a
// root note, and the play cursor the audio thread publishes. Range edits go through the dialog's
// parameters; marker, loop and root-note edits are property changes the view records itself.
#pragma once
#include "gui/editors/SampleMapHost.h"
#include "gui/framework/BaseControl.h"

#include <cstdint>
#include <vector>

class CBaseCommand;
class CLock;
class CSampleData;
class CSfzRegion;
class CSkinStyleImpl;
struct SElementRecord;


struct SSampleWaveformLook
{
    float scrollbarSize = 20.0f;
    float markerSize = 20.0f;
    VSTGUI::CColor waveform {82, 182, 230, 255};
    VSTGUI::CColor loop {150, 214, 255, 48};
    VSTGUI::CColor disabled {10, 14, 20, 150};
    VSTGUI::CColor selection {242, 164, 64, 60};
    CSkinStyleImpl* backStyle = nullptr;
    CSkinStyleImpl* markerStyle = nullptr;
    CSkinStyleImpl* scrollbarStyle = nullptr;
};

class CSampleWaveformView : public CBaseControl
{
public:
    // Positions of the bound parameters.
    enum EPosition : int
    {
        kSv = 0, kSs, kSe, kFi, kFo, kLs, kLe, kCl, kCt, kAl, kTm, kTs, kSg, kCi, kCp, kSd, kSy, kPositionCount
    };
    // What lies under a point; a slice marker i is kZoneSlice + i.
    enum EZone : int
    {
        kZoneNone = 0,
        kZoneLoopStart = 1,
        kZoneLoopEnd = 2,
        kZoneCrossfade = 3,
        kZoneStart = 5,
        kZoneEnd = 6,
        kZoneFadeIn = 7,
        kZoneFadeOut = 8,
        kZoneThumb = 9,
        kZoneWaveform = 10,
        kZoneSlice = 11,
    };
    enum EMenuChoice : int32_t
    {
        kMenuRootNote = 1,
        kMenuLoopPoints = 2,
        kMenuRemoveSelection = 3,
        kMenuRemoveLoop = 4,
        kMenuRemoveCrossfade = 5,
        kMenuShowPeriods = 6,
    };
    static constexpr int kMaxSlices = 128;
    static constexpr int kMaxPeriodMarkers = 2047;
    // A handle box; not placed when the latest layout did not put it down.
    struct SBox
    {
        float x0 = -1.0f, y0 = 0.0f, x1 = -1.0f, y1 = 0.0f;
        bool placed = false;
        bool Contains(const VSTGUI::CPoint& p) const
        {
            return placed && p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1;
        }
    };

    CSampleWaveformView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                        CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSampleWaveformLook& look,
                        const char* tooltipTitle, const char* tooltipText, const char* name);
    // The copy shows the same region with a display buffer of its own.
    CSampleWaveformView(const CSampleWaveformView& other);
    ~CSampleWaveformView() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSampleWaveformView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    bool UpdateOnIdle() override;
    void Init() override;
    void SelectParameter(int index) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;

    // The layout step: rectangles, display buffer size and marker positions.
    void OnSizeChanged();
    // Null shows the library's placeholder region.
    void SetRegion(CSfzRegion* region);
    void SetVisibleRange(int32_t start, int32_t end);
    void ZoomHorizontally(bool in, float x);
    void ZoomVertically(bool in);
    int HitTest(const VSTGUI::CPoint& where) const;
    void ShowContextMenu(const VSTGUI::CPoint& where);
    // The entries the context menu offers now (its ids), and what a chosen id does.
    std::vector<int32_t> GetMenuEntries() const;
    void RunMenuChoice(int32_t choice);

    CSfzRegion* GetRegion() const { return m_region; }
    CSampleData* GetSample() const;
    int32_t GetViewStart() const { return m_viewStart; }
    int32_t GetViewEnd() const { return m_viewEnd; }
    float GetSamplesPerPixel() const { return m_samplesPerPixel; }
    float GetMaxSamplesPerPixel() const { return m_maxSamplesPerPixel; }
    float GetVerticalZoom() const { return m_verticalZoom; }
    bool IsZoomed() const;
    const std::vector<float>& GetDisplay() const { return m_display; }
    const VSTGUI::CRect& GetFrameRect() const { return m_frameRect; }
    const VSTGUI::CRect& GetWaveformRect() const { return m_waveRect; }
    const VSTGUI::CRect& GetScrollTrack() const { return m_track; }
    VSTGUI::CRect GetThumb() const;
    int GetHoverZone() const { return m_hoverZone; }
    bool HasSelection() const { return m_selectionStart != m_selectionEnd; }
    int32_t GetSelectionStart() const { return m_selectionStart; }
    int32_t GetSelectionEnd() const { return m_selectionEnd; }
    void SetSelection(int32_t start, int32_t end);
    // The box of a handle zone (1..8 without 4, or a slice zone).
    SBox GetBox(int zone) const;
    float GetMarkerPixel(int zone) const;
    int GetSliceCount() const { return int(m_slicePixels.size()); }
    int GetPeriodMarkerPixelCount() const { return int(m_periodPixels.size()); }
    bool ShowsSlices() const { return m_showSlices; }
    float GetPlayPixel() const { return m_playPixel; }
    // Lines the latest draw put down for the beat grid (bars, beats and grid steps).
    int GetDrawnGridLines() const { return m_drawnGridLines; }
    // Frame under a pixel column of the waveform (not clamped) and the pixel of a frame.
    int32_t FrameAt(float x) const;
    float PixelOf(double frame) const;

private:
    CLock* HostLock() const;
    // False when the listener keeps no history.
    bool HostRecord(CBaseCommand* command) const;
    float ParameterValue(int position) const;
    bool Looped() const;
    void PlaceHandles();
    void UpdateHover(const VSTGUI::CPoint& where);
    void DragHandle(const VSTGUI::CPoint& where, bool shift);
    void WriteParameter(int position, float value);
    void Record(CBaseCommand* command);
    void ChangeSlice(bool insert, int32_t frame, int index);
    void DetectRootNote();
    void DrawHandle(VSTGUI::CDrawContext* context, int zone, const char* letter) const;
    void DrawBeatGrid(VSTGUI::CDrawContext* context);
    uint32_t Ticks() const;

    // Minimum and maximum of the first channel per block of frames, at two block sizes, so that
    // columns of long ranges read blocks instead of every frame.
    struct SLevels
    {
        const float* samples = nullptr;
        int32_t frames = 0;
        std::vector<float> fine;    // per kFineBlock frames: min, max
        std::vector<float> coarse;  // per kCoarseBlock frames
    };
    static constexpr int32_t kFineBlock = 64;
    static constexpr int32_t kCoarseBlock = 4096;
    void FillColumns(const CSampleData& sample, int32_t start, int32_t end);

    SSampleWaveformLook m_look;
    SLevels m_levels;
    CSfzRegion* m_region = nullptr;      // one reference held
    const CSampleData* m_shownSample = nullptr;  // compared only: the region owns its sample
    int32_t m_viewStart = 0;
    int32_t m_viewEnd = 0;
    float m_samplesPerPixel = 1.0f;
    float m_maxSamplesPerPixel = 1.0f;
    float m_verticalZoom = 1.0f;
    std::vector<float> m_display;
    VSTGUI::CRect m_frameRect, m_waveRect, m_track;
    int m_hoverZone = kZoneNone;
    bool m_mouseInside = false;
    bool m_dragging = false;
    bool m_scrolling = false;
    bool m_selecting = false;
    bool m_editing = false;
    int m_dragZone = kZoneNone;
    int32_t m_selectionStart = 0;
    int32_t m_selectionEnd = 0;
    float m_selectionStartPixel = -1.0f;
    float m_selectionEndPixel = -1.0f;
    // Start, end, fade-in, fade-out, loop start, loop end, crossfade: pixel and box.
    float m_pixels[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    SBox m_boxes[9];
    bool m_showSlices = false;
    std::vector<float> m_slicePixels;
    std::vector<SBox> m_sliceBoxes;
    std::vector<float> m_periodPixels;
    float m_playPixel = -1.0f;
    VSTGUI::CPoint m_clickPoint;
    float m_thumbLeft = 0.0f, m_thumbRight = 0.0f;
    int m_drawnGridLines = 0;
};

VSTGUI::CView* BuildSampleWaveformView(const SElementRecord& record);
