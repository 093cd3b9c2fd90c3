// What every wave chooser of the module panels shares: the row of icon buttons shown while the
// mouse is over the box (new, edit, random, previous, next) with their hit areas, the name label,
// the drag that moves a horizontal and a vertical shape value, stepping through a list with the
// wheel or the arrows (wrapping, nothing on an empty list), the focus ring, and the unison voices
// drawn while a unison knob is turned. The waveform, wavetable and sample choosers derive from it
// and draw their own wave into the offscreen.
#pragma once
#include "gui/controls/DropdownVariants.h"

#include <cstdint>

class CMyImageList;
struct SSkinColor;

struct SWaveChooserIcons
{
    CMyImageList* edit = nullptr;
    CMyImageList* create = nullptr;
    CMyImageList* random = nullptr;
    CMyImageList* previous = nullptr;
    CMyImageList* next = nullptr;
};

// The entry positions of the unison values of a chooser; -1 where the node has none.
struct SUnisonPositions
{
    int count = -1;        // voices n (n + 1 drawn)
    int detune = -1;       // detune amount
    int levelFloor = -1;   // level of the outer voices
    int detuneCurve = -1;  // curve number x 16
    int levelCurve = -1;   // curve number x 16
    int detuneMode = -1;   // 1: the amount scales the curve's span instead of its height
};

struct SUnisonVoice
{
    float detune = 0.0f;  // -60 .. 60 across the graph
    float level = 1.0f;   // 0 .. 1.1 up the graph
};

// The voice i of n + 1 as the unison display draws it.
SUnisonVoice ComputeUnisonVoice(int i, int n, float levelFloor, float levelCurve, float detune, float detuneCurve,
                                bool amountScalesSpan);

// The list position reached from current by step, wrapping at both ends; -1 on an empty list.
int StepWrapped(int current, int step, int count);

class CWaveChooser : public CAntialiasedDropdown
{
public:
    enum EIcon : int32_t
    {
        kIconNone = 0,
        kIconEdit,
        kIconRandom,
        kIconNew,
        kIconPrevious,
        kIconNext,
    };

    CWaveChooser(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                 CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                 int32_t horizontalAlignment, bool hiRes, int margin, const SSkinColor* modulatorColor,
                 const SWaveChooserIcons& icons, int32_t arrowPadding, int32_t arrowSpacing,
                 const char* tooltipTitle, const char* tooltipText, const char* name);
    CWaveChooser(const CWaveChooser& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    void draw(VSTGUI::CDrawContext* context) override;
    void ClearOffscreen(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const VSTGUI::CMouseWheelAxis& axis, const float& distance,
                 const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    void Refresh() override;
    // The chooser is named by its wave whichever entry was set last: the others hold the shape and
    // unison values it draws, and have their own knobs.
    bool GetResourceKey(char* out, int max) const override;
    void GetTooltip(char* title, char* text, int max) const override;

    // ---- What a chooser fills in
    // The name the label shows (63 characters and the zero).
    virtual void GetWaveName(char* out, int size) const = 0;
    // The parameter the browser and the editor dialogs are opened for.
    virtual CParameter* GetWaveParameter() const = 0;
    // A click on an icon, or on the box (kIconNone).
    virtual void OnIconClicked(EIcon icon, const VSTGUI::CPoint& where) = 0;
    // Steps the wave by +1 or -1 along the chooser's list; false when nothing changed.
    virtual bool StepWave(int step) = 0;
    // The wave itself, drawn into the offscreen's graph rectangle when no unison voices are shown.
    virtual void DrawWave(VSTGUI::CDrawContext* context, const VSTGUI::CRect& graph) = 0;
    // Drawn over the box while the mouse is not over it (the sample chooser's region name).
    virtual void DrawIdleLabel(VSTGUI::CDrawContext*) {}
    // The entry positions the drag moves: horizontally (wrapping) and vertically (clamped).
    virtual int GetHorizontalDragPosition() const { return m_horizontalPosition; }
    virtual int GetVerticalDragPosition() const { return m_verticalPosition; }

    // ---- Shared behaviour
    // The icon under a point in view coordinates (hit order previous, next, edit, new, random).
    EIcon IconAt(const VSTGUI::CPoint& where) const;
    // Lays the icons out from the right edge of the box leftward: next, previous, random, edit, new.
    void LayOutIcons();
    bool HasIcons() const;
    // Steps the wave as the wheel does for a distance (+1 or -1 whatever the wheel direction for
    // the arrows, which pass their own sign with fromArrows set).
    bool Step(float distance, bool fromArrows);
    // True while the last value set through the chooser was a unison one and some control is being
    // edited: the box then shows the unison voices.
    bool ShowsUnison() const;
    // Unison voices from the current values, drawn into the graph rectangle.
    void DrawUnison(VSTGUI::CDrawContext* context, const VSTGUI::CRect& graph);

    void SetUnisonPositions(const SUnisonPositions& positions) { m_unison = positions; }
    // The arrows step as the wheel does (following the wheel direction setting) instead of by
    // their own sign.
    void SetArrowsFollowWheel(bool follow) { m_arrowsFollowWheel = follow; }
    const SUnisonPositions& GetUnisonPositions() const { return m_unison; }
    void SetDragPositions(int horizontal, int vertical)
    {
        m_horizontalPosition = horizontal;
        m_verticalPosition = vertical;
    }
    // The box's frame: line width and corner radius (unscaled), the unison colour and width.
    void SetBoxGeometry(float lineWidth, float cornerRadius)
    {
        m_lineWidth = lineWidth;
        m_cornerRadius = cornerRadius;
    }
    void SetUnisonLook(const SSkinColor* colour, float lineWidth)
    {
        m_unisonColour = colour;
        m_unisonLineWidth = lineWidth;
    }
    float GetLineWidth() const { return m_lineWidth; }
    float GetCornerRadius() const { return m_cornerRadius; }
    const SWaveChooserIcons& GetIcons() const { return m_icons; }
    EIcon GetHoveredIcon() const { return m_hoveredIcon; }
    const VSTGUI::CRect& GetIconRect(EIcon icon) const { return m_iconRects[icon]; }
    bool IsMouseOver() const { return m_mouseOver; }
    bool IsPressed() const { return m_pressed; }
    int32_t GetArrowPadding() const { return m_arrowPadding; }
    int32_t GetArrowSpacing() const { return m_arrowSpacing; }
    // The graph rectangle inside the offscreen (the box inset by the line width).
    VSTGUI::CRect GetGraphRect() const;
    // An entry's value as the chooser holds it.
    float ValueAt(int position) const { return EntryValue(position); }
    // Sets a value on an entry as a user edit does: selects it, begins an edit, sets and notifies.
    void EditValueAt(int position, float value);
    // Ends the edit a gesture began on the chooser (the root records its command).
    void EndChooserEdit();

protected:
    void SetWaitCursor(bool wait);
    // The millisecond ticks of the frame's clock.
    uint32_t Ticks() const;

    SWaveChooserIcons m_icons;
    SUnisonPositions m_unison;
    int m_horizontalPosition = -1;
    int m_verticalPosition = -1;
    float m_lineWidth = 1.0f;
    float m_cornerRadius = 4.0f;
    const SSkinColor* m_unisonColour = nullptr;
    float m_unisonLineWidth = 1.0f;
    EIcon m_hoveredIcon = kIconNone;
    VSTGUI::CRect m_iconRects[6];
    bool m_arrowsFollowWheel = false;
    bool m_mouseOver = false;
    bool m_pressed = false;
    bool m_dragged = false;
    bool m_editOpen = false;
    VSTGUI::CPoint m_pressPoint;
    uint32_t m_pressTime = 0;
    int m_dragHorizontal = -1;
    int m_dragVertical = -1;
    float m_startHorizontal = 0.0f;
    float m_startVertical = 0.0f;
    float m_factorX = 0.0f;
    float m_factorY = 0.0f;
};
