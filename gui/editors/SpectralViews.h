// The spectral filter and spectrum views of the waveform and wavetable editor dialogs: each pair
// of twins is one class over a small policy that answers what differs between the two dialogs
// (which filter or spectrum is edited, its ranges, the dialog's operations, what is drawn behind,
// how a release and a refresh rebuild). The views never change the data themselves: every edit
// goes through the dialog inside one begin-edit and end-edit bracket, one history entry each.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/framework/BaseControl.h"

class CLine;
class CSkinStyleImpl;
struct SElementRecord;

// What the skin gives both families; sizes already scaled.
struct SSpectralViewLook
{
    CSkinStyleImpl* backStyle = nullptr;
    CSkinStyleImpl* textStyle = nullptr;
    CSkinStyleImpl* scrollbarStyle = nullptr;
    float lineWidth = 2.0f;
    float pointLineWidth = 2.0f;
    float pointRadius = 4.0f;
    VSTGUI::CColor line {82, 182, 230, 255};
    VSTGUI::CColor line2 {82, 182, 230, 150};
    VSTGUI::CColor grid {120, 140, 170, 255};
    VSTGUI::CColor pointBack {44, 54, 74, 255};
    VSTGUI::CColor pointFrame {150, 214, 255, 255};
    VSTGUI::CColor waveIndex {150, 214, 255, 255};
    // Spectrum bars.
    int32_t binSpacing = 1;
    int32_t itemSpacing = 2;
    int32_t scrollbarHeight = 20;
    int32_t phaseHeight = 50;
    VSTGUI::CColor evenBin {82, 182, 230, 255};
    VSTGUI::CColor oddBin {70, 160, 210, 255};
    VSTGUI::CColor octaveBin {242, 164, 64, 255};
    VSTGUI::CColor selectedBin {150, 214, 255, 255};
};

// ---- Spectral filter ----------------------------------------------------------------------------

// What the filter view edits: the dialog's filter operations and the tabulated differences.
class ISpectralFilterPolicy
{
public:
    virtual ~ISpectralFilterPolicy() = default;
    // The edited line in line mode, else null.
    virtual CLine* GetLine(VSTGUI::IControlListener* dialog) const = 0;
    // The edited curve in curve mode (its point count in count), else null.
    virtual const float* GetCurve(VSTGUI::IControlListener* dialog, int32_t* count) const = 0;
    // True when a filter is there to edit at all.
    virtual bool HasFilter(VSTGUI::IControlListener* dialog) const = 0;
    virtual int32_t LineXRange(const CLine* line) const = 0;
    virtual void LineYRange(const CLine* line, int32_t* low, int32_t* high) const = 0;
    virtual void InsertPoint(VSTGUI::IControlListener* dialog, int32_t x, int32_t y) const = 0;
    virtual void DeletePoint(VSTGUI::IControlListener* dialog, int32_t point) const = 0;
    virtual void MoveStart(VSTGUI::IControlListener* dialog, int32_t point, int32_t x, int32_t y, bool link) const = 0;
    virtual void MoveEnd(VSTGUI::IControlListener* dialog, int32_t point, int32_t x, int32_t y, bool link) const = 0;
    virtual void SetCurve(VSTGUI::IControlListener* dialog, int32_t point, int32_t value) const = 0;
    virtual void SetHandle1(VSTGUI::IControlListener* dialog, int32_t point, int32_t y) const = 0;
    virtual void SetHandle2(VSTGUI::IControlListener* dialog, int32_t point, int32_t y) const = 0;
    virtual void SetCurveValues(VSTGUI::IControlListener* dialog, const float* values, int32_t first,
                                int32_t count) const = 0;
    // What the view draws behind the edited shape: dB values over the graph columns.
    virtual bool ComputeBackground(VSTGUI::IControlListener* dialog, std::vector<float>& columns,
                                   int32_t width) const = 0;
    virtual void OnRelease(VSTGUI::IControlListener* dialog) const = 0;
    // The edited shape drawn filled with a gradient (else as a plain line over the background).
    virtual bool FilledGraph() const = 0;
    // Whether a refresh is throttled to one per 21 ms and posts a table rebuild.
    virtual bool ThrottledRefresh() const = 0;
    virtual void PostRebuild(VSTGUI::IControlListener* dialog) const = 0;
    virtual const char* ClassName() const = 0;
};

class CSpectralFilterEditorView : public CBaseControl
{
public:
    // Handle kinds: segment start and end, curve middle, first and second control level.
    enum EHandleKind : int32_t
    {
        kHandleStart = 0,
        kHandleEnd,
        kHandleCurve,
        kHandleControl1,
        kHandleControl2
    };
    struct SHandle
    {
        int32_t point = 0;
        int32_t kind = 0;
        VSTGUI::CRect rect;
    };

    CSpectralFilterEditorView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                              CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSpectralViewLook& look,
                              const char* tooltipTitle = nullptr, const char* tooltipText = nullptr,
                              const char* name = nullptr);
    CSpectralFilterEditorView(const CSpectralFilterEditorView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSpectralFilterEditorView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect&) override { draw(context); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void Refresh() override;

    const VSTGUI::CRect& GetGraphRect() const { return m_graph; }
    const std::vector<SHandle>& GetHandles() const { return m_handles; }
    int32_t GetHoveredHandle() const { return m_hovered; }
    // Brings the display buffer and the handle table up to date (drawing does it when stale).
    void UpdateCurve();
    const std::vector<float>& GetDisplay() const { return m_display; }
    int32_t GetPostedRebuilds() const { return m_posted; }

protected:
    CSpectralFilterEditorView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                              CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSpectralViewLook& look,
                              std::shared_ptr<const ISpectralFilterPolicy> policy, const char* tooltipTitle,
                              const char* tooltipText, const char* name);

private:
    void Layout();
    int32_t FindHandle(const VSTGUI::CPoint& where) const;
    float ValueToY(float decibels) const;
    void MapToLine(const VSTGUI::CPoint& where, const CLine* line, int32_t* x, int32_t* y) const;

    std::shared_ptr<const ISpectralFilterPolicy> m_policy;
    SSpectralViewLook m_look;
    VSTGUI::CRect m_box;
    VSTGUI::CRect m_graph;
    std::vector<float> m_display;
    std::vector<float> m_background;
    std::vector<SHandle> m_handles;
    bool m_stale = true;
    int32_t m_hovered = -1;
    bool m_mouseInside = false;
    bool m_dragging = false;
    bool m_editOpen = false;
    bool m_linked = true;
    VSTGUI::CPoint m_previous;
    VSTGUI::CPoint m_pressed;
    int32_t m_pressedCurve = 0;
    uint32_t m_lastDraw = 0;
    bool m_drawn = false;
    int32_t m_posted = 0;
};

class CWavetableSpectralFilterEditorView : public CSpectralFilterEditorView
{
public:
    CWavetableSpectralFilterEditorView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters,
                                       int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                                       const SSpectralViewLook& look, const char* tooltipTitle = nullptr,
                                       const char* tooltipText = nullptr, const char* name = nullptr);
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWavetableSpectralFilterEditorView(*this); }
};

// ---- Spectrum -----------------------------------------------------------------------------------

class ISpectrumPolicy
{
public:
    virtual ~ISpectrumPolicy() = default;
    virtual bool MayEdit(VSTGUI::IControlListener* dialog, const CBaseControl* view) const = 0;
    // The edited spectrum: 1024 complex bins (re, im); null when there is none.
    virtual const float* GetSpectrum(VSTGUI::IControlListener* dialog) const = 0;
    // A spectrum drawn behind the edited one, or null.
    virtual const float* GetBackground(VSTGUI::IControlListener* dialog) const = 0;
    virtual void SetMagnitudes(VSTGUI::IControlListener* dialog, const float* decibels, int32_t first,
                               int32_t count) const = 0;
    virtual void SetPhases(VSTGUI::IControlListener* dialog, const float* phases, int32_t first,
                           int32_t count) const = 0;
    // A new bin width restarts the window at bin 0 (else it keeps its first bin).
    virtual bool RestartOnWidthChange() const = 0;
    virtual bool ThrottledRefresh() const = 0;
    // The octave and hover highlights drawn only when their colour shows.
    virtual bool HighlightsNeedAlpha() const = 0;
    virtual const char* ClassName() const = 0;
};

class CSpectrumEditorView : public CBaseControl
{
public:
    static constexpr int32_t kBins = 1024;
    enum EZone : int32_t
    {
        kZoneNone = 0,
        kZonePhase,
        kZoneMagnitude,
        kZoneThumb
    };

    CSpectrumEditorView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                        CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSpectralViewLook& look,
                        const char* tooltipTitle = nullptr, const char* tooltipText = nullptr,
                        const char* name = nullptr);
    CSpectrumEditorView(const CSpectrumEditorView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSpectrumEditorView(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void setValue(float value) override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void Refresh() override;

    int32_t GetFirstBin() const { return m_first; }
    int32_t GetLastBin() const { return m_last; }
    int32_t GetBinWidth() const { return m_binWidth; }
    int32_t GetStep() const { return m_step; }
    // Bins that fit the view at the current step.
    int32_t GetBinsPerView() const;
    const VSTGUI::CRect& GetMagnitudeArea() const { return m_magnitudeArea; }
    const VSTGUI::CRect& GetPhaseArea() const { return m_phaseArea; }
    const VSTGUI::CRect& GetThumb() const { return m_thumb; }
    const VSTGUI::CRect& GetScrollbarArea() const { return m_scrollbarArea; }
    // The view's copy of a visible bin (dB or radians).
    float GetMagnitude(int32_t bin) const;
    float GetPhase(int32_t bin) const;
    bool IsOctaveBin(int32_t bin) const;
    void UpdateBins();

protected:
    CSpectrumEditorView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                        CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSpectralViewLook& look,
                        std::shared_ptr<const ISpectrumPolicy> policy, const char* tooltipTitle,
                        const char* tooltipText, const char* name);

private:
    void Layout();
    void SetWindow(int32_t first);
    // The zone, bin and value under a point (the drag's zone while dragging).
    int32_t HitTest(const VSTGUI::CPoint& where, int32_t* bin, float* value) const;
    void SetBin(int32_t zone, int32_t bin, float value);
    float BinX(int32_t bin) const;
    void DrawBars(VSTGUI::CDrawContext* context, const float* magnitudes, const float* phases,
                  const VSTGUI::CColor* even, const VSTGUI::CColor* odd, bool highlights);

    std::shared_ptr<const ISpectrumPolicy> m_policy;
    SSpectralViewLook m_look;
    int32_t m_first = 0;
    int32_t m_last = 0;
    int32_t m_binWidth = 16;
    int32_t m_step = 17;
    std::vector<float> m_magnitudes;
    std::vector<float> m_phases;
    std::vector<float> m_backMagnitudes;
    std::vector<float> m_backPhases;
    bool m_hasBackground = false;
    bool m_stale = true;
    VSTGUI::CRect m_box, m_magnitudeArea, m_phaseArea, m_scrollbarArea, m_thumb;
    int32_t m_zone = kZoneNone;
    int32_t m_dragZone = kZoneNone;
    int32_t m_hoveredBin = -1;
    float m_hoveredValue = 0.0f;
    bool m_mouseInside = false;
    bool m_dragging = false;
    bool m_scrolling = false;
    int32_t m_previousBin = -1;
    float m_previousValue = 0.0f;
    VSTGUI::CPoint m_click;
    int32_t m_clickFirst = 0;
    uint32_t m_lastDraw = 0;
    bool m_drawn = false;
};

class CWavetableSpectrumEditorView : public CSpectrumEditorView
{
public:
    CWavetableSpectrumEditorView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                                 CComplexMidiSynthPreset* preset, CChunkInstance* node, const SSpectralViewLook& look,
                                 const char* tooltipTitle = nullptr, const char* tooltipText = nullptr,
                                 const char* name = nullptr);
    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWavetableSpectrumEditorView(*this); }
};

// The element builders; in the wavetable editor's dialog they build the wavetable twins.
VSTGUI::CView* BuildSpectralFilterEditorView(const SElementRecord& record);
VSTGUI::CView* BuildSpectrumEditorView(const SElementRecord& record);
