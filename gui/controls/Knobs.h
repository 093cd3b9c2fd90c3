// The continuous controls: a film-strip knob with its modulation ring and live dot, a linear
// slider with a modulation bar and live marker, and a slider that plays MIDI (the on-screen pitch
// and modulation wheels). Knob and slider edit the parameter, or, for one press on the knob's ring,
// the depth of the selected source's routing.
#pragma once
#include "gui/framework/ModulateableControl.h"

#include <cstdint>

// The range [a, b] (0..1) over which a routing of depth d moves value v: additive routings add
// d times the source range, scaling ones multiply.
void ModulationArc(float v, float d, bool additive, float lo, float hi, bool clamp, float& a, float& b);

// Mouse, wheel and key input are overridden here, next to state that must outlive a single event:
// the press and last points, their times, the start value and the drag state. Ring and live-dot
// angles are readable through const getters, so other code can inspect the drawn state without
// starting a redraw.
class CMultiKnob : public CModulateableControl
{
public:
    CMultiKnob(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
               CChunkInstance* node, CMyImageList* image, const VSTGUI::CColor* modulatorColor,
               const VSTGUI::CColor* highlightColor, bool fineDrag, int32_t innerRadius, int32_t outerRadius,
               int32_t ringWidth, int32_t dotRadius, bool changeValueOnMouseUp, const char* tooltipTitle,
               const char* tooltipText, const char* name);
    // Memberwise copy, so a clone also takes over transient state such as the drag byte, hover
    // zone and live angle. A new field that owns something would need more than this default.
    CMultiKnob(const CMultiKnob& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // The clone comes back as a new object with its own reference count; the caller must pass it
    // to a container or release it.
    VSTGUI::CView* newCopy() const override { return new CMultiKnob(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    // The result matters beyond this call: VSTGUI sends the following moves and the release to
    // this view only if the press is reported as handled and wanting them.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons = -1) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    // By VSTGUI convention, 1 means the key was used and -1 lets it travel on to other views.
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    void setValue(float value) override;
    bool UpdateOnIdle() override;

    int32_t GetCurrentFrame() const { return m_currentFrame; }
    // Returns the stored angle unchecked, so callers must expect the initial -1.
    int32_t GetLiveAngle() const { return m_liveAngle; }
    int32_t GetHoverZone() const { return m_hoverZone; }
    int32_t GetInnerRadius() const { return m_innerRadius; }
    int32_t GetOuterRadius() const { return m_outerRadius; }
    int32_t GetRingWidth() const { return m_ringWidth; }
    bool ChangesValueOnMouseUp() const { return m_changeValueOnMouseUp; }
    // The ring's angles in degrees, false when no ring is drawn.
    bool GetRingAngles(int32_t& start, int32_t& end) const;
    // Takes the routing as an argument and is const, so the angles of one routing can be worked
    // out without changing the knob. The bool must be checked before start and end are used.
    bool RingAnglesOf(const SDrawnRouting& routing, int32_t& start, int32_t& end) const;

private:
    // Not const, so const methods such as GetRingAngles cannot call it.
    bool HasSelectedRouting();
    void StepBy(float steps, bool shift);

    int32_t m_frameCount = 0;
    int32_t m_currentFrame = 0;
    uint8_t m_dragging = 0;
    bool m_fineDrag = false;
    bool m_innerRadiusSet = false;
    bool m_changeValueOnMouseUp = false;
    int32_t m_innerRadius = 0;
    int32_t m_outerRadius = 0;
    int32_t m_hoverZone = 2;
    int32_t m_hitRadius = 0;
    int32_t m_ringWidth = 6;
    // Starts at -1, which lies outside the arc's own range of 130 to 410 degrees and so cannot be
    // mistaken for a position on it.
    int32_t m_liveAngle = -1;
    int32_t m_dotRadius = 6;
    // Start and sweep belong together: with these defaults the arc ends at 130 + 280 = 410
    // degrees, which is 50 after a full turn. Its middle is 130 + 140 = 270, and 80 degrees stay
    // open. Code that compares angles must allow for values above 360.
    int32_t m_arcStart = 130;
    int32_t m_arcSweep = 280;
    VSTGUI::CPoint m_pressPoint;
    VSTGUI::CPoint m_lastPoint;
    uint32_t m_pressTime = 0;
    uint32_t m_lastMoveTime = 0;
    // Kept as a double although setValue takes a float, so arithmetic based on it is not rounded
    // to float at each step.
    double m_startValue = 0.0;
};

// Geometry is cached in fields (travel, clamps, handle rectangle) instead of being derived at each
// use, so code that changes size or offsets must keep them in step. Subclasses hook in through
// SendMidiValue and OnDragReleased, which do nothing here.
class CSliderControl : public CModulateableControl
{
public:
    // Separate bits to be joined with |, which gives the int32_t the constructor takes. For
    // example, kHorizontal | kMinLeft is 1 + 8 = 9, and 9 & kHorizontal is nonzero, so the slider
    // counts as horizontal.
    enum EStyle : int32_t
    {
        kHorizontal = 1,
        kVertical = 2,
        kMinLeft = 8,
        kMinRight = 16,
        kMinTop = 32,
        kMinBottom = 64,
    };
    CSliderControl(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter,
                   CComplexMidiSynthPreset* preset, CChunkInstance* node, int32_t minPos, int32_t maxPos,
                   CMyImageList* handleImage, CMyImageList* background, const VSTGUI::CColor* modulatorColor,
                   const VSTGUI::CColor* highlightColor, int32_t barWidth, int32_t markerRadius, int32_t cornerRadius,
                   const char* tooltipTitle, const char* tooltipText, const char* name, const VSTGUI::CPoint& offset,
                   int32_t style);
    // Written by hand, so a new field must be added here as well; one left out would get its
    // default initialiser in the clone, not the value from other.
    CSliderControl(const CSliderControl& other);
    ~CSliderControl() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSliderControl(*this); }
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    // Overrides the overload without an axis, whereas the knob overrides the one with it.
    // Declaring this one also hides the other by name for calls made through a CSliderControl.
    bool onWheel(const VSTGUI::CPoint& where, const float& distance, const VSTGUI::CButtonState& buttons) override;
    int32_t onKeyDown(VSTGUI::VstKeyCode& keyCode) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    void setValue(float value) override;
    bool UpdateOnIdle() override;

    // Only stores the flag; a caller that wants the change on screen at once must request the
    // redraw itself.
    virtual void SetDrawTransparentHandle(bool state) { m_drawTransparentHandle = state; }
    virtual void SetFreeClick(bool state) { m_freeClick = state; }
    virtual bool GetFreeClick() const { return m_freeClick; }
    // Sets the track offset; returns the trailing limit of the handle.
    virtual float SetOffset(const VSTGUI::CPoint& offset);
    virtual VSTGUI::CPoint GetOffset() const { return m_trackOffset; }
    // Only stores the offset. Neither m_handleRect nor the travel is recomputed here.
    virtual void SetOffsetHandle(const VSTGUI::CPoint& offset) { m_offsetHandle = offset; }
    virtual VSTGUI::CPoint GetOffsetHandle() const { return m_offsetHandle; }
    virtual int32_t GetStyle() const { return m_style; }
    virtual void SetZoomFactor(float factor) { m_zoomFactor = factor; }
    virtual float GetZoomFactor() const { return m_zoomFactor; }
    // Empty so that a plain slider can be asked to send without effect; CMidiSlider supplies the
    // real version.
    virtual void SendMidiValue() {}

    // The handle centre's position for a value (clamped to 0..1).
    VSTGUI::CPoint ValueToPoint(float value) const;
    float GetTravel() const { return m_travel; }
    // Only the kHorizontal bit decides: a style with neither direction bit counts as vertical, and
    // one with both as horizontal. It reads m_style directly, so overriding GetStyle does not
    // change the answer.
    bool IsHorizontal() const { return (m_style & kHorizontal) != 0; }
    int32_t GetLiveMarker() const { return m_liveMarker; }
    // A reference to the cached rectangle, not a snapshot: it follows later changes and is valid
    // only while the slider exists. Copy it to compare old and new positions.
    const VSTGUI::CRect& GetHandleRect() const { return m_handleRect; }
    CMyImageList* GetHandleImage() const { return m_handleImage; }

protected:
    // Reads a flag inherited from the base classes; this class declares no copy of its own.
    bool ReceivesMidi() const { return m_showsMidi; }
    void ComputeHandleRect();
    void ApplyStep(float steps, bool shift);
    // A drag ended without a click.
    virtual void OnDragReleased() {}

    int32_t m_style = 0;
    CMyImageList* m_handleImage = nullptr;
    VSTGUI::CPoint m_handleSize;
    float m_travel = 0.0f;
    float m_travelStart = 0.0f;
    VSTGUI::CPoint m_trackOffset;
    float m_minClamp = 0.0f;
    float m_maxClamp = 0.0f;
    VSTGUI::CRect m_handleRect;
    VSTGUI::CPoint m_offsetHandle;
    VSTGUI::CPoint m_viewSize;
    int32_t m_backgroundFrameCount = 0;
    // -1 equals no valid frame index, so a comparison with the first real frame shows a
    // difference.
    int32_t m_lastBackgroundFrame = -1;
    int32_t m_barWidth = 4;
    int32_t m_cornerRadius = 4;
    int32_t m_markerRadius = 4;
    int32_t m_liveMarker = -1;
    float m_zoomFactor = 10.0f;
    bool m_drawTransparentHandle = true;
    bool m_freeClick = false;
    uint8_t m_dragging = 0;
    float m_grabDelta = 0.0f;
    // -1 lies outside the 0..1 value range, which keeps "no anchor" distinct from an anchor at 0.
    float m_anchor = -1.0f;
    int32_t m_oldButtons = 0;
    bool m_anchorShift = false;
    VSTGUI::CPoint m_pressPoint;
    VSTGUI::CPoint m_lastPoint;
    uint32_t m_pressTime = 0;
    uint32_t m_lastMoveTime = 0;
};

// Builds on the slider's drawing and dragging and adds a message type, channel and controller. Its
// constructor takes no modulation colours, bar width or radii, so those must be chosen when the
// base is constructed.
class CMidiSlider : public CSliderControl
{
public:
    CMidiSlider(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter* parameter, CComplexMidiSynthPreset* preset,
                CChunkInstance* node, int16_t channel, int16_t controller, int32_t messageType, int32_t minPos,
                int32_t maxPos, CMyImageList* handleImage, CMyImageList* background, const char* tooltipTitle,
                const char* tooltipText, const char* name, const VSTGUI::CPoint& offset, int32_t style);
    // Defaulted, yet it still runs the handwritten CSliderControl copy constructor first and then
    // copies the three MIDI fields.
    CMidiSlider(const CMidiSlider& other) = default;
    ~CMidiSlider() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CMidiSlider(*this); }
    void Init() override;
    void Attach() override;
    // The default tag comes from the static type at the call, so an override with another default
    // would behave differently through a base pointer.
    void Detach(int32_t tag = 0) override;
    bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue, int stepValue,
                     double time) override;
    void SendMidiValue() override;

    int32_t GetMessageType() const { return m_messageType; }
    int16_t GetChannel() const { return m_channel; }
    int16_t GetController() const { return m_controller; }
    // Any nonzero value counts as dragging, so m_dragging may hold more than 0 and 1 without
    // breaking this test.
    bool IsDragging() const { return m_dragging != 0; }

protected:
    // Reached through the base's virtual hook when a drag ends, but not after a mere click, so
    // work needed after both cannot live here alone.
    void OnDragReleased() override;

private:
    void Rest();

    int32_t m_messageType = 11;
    // Channel and controller are 16-bit while OnMidiEvent receives ints; comparisons widen safely,
    // but storing an event's int here would narrow it.
    int16_t m_channel = 0;
    int16_t m_controller = 1;
};
