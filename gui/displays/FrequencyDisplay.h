// The base of the response views (filter, equalisers, chorus, phaser): a logarithmic grid of 128
// semitones across the graph, the subclass's magnitude response in dB on it, drawn as a filled
// curve over a dB and semitone grid, drag handles while the pointer is over the view, and while a
// voice of the layer sounds with live modulation on, the modulated response as an overlay.
#pragma once
#include "gui/displays/DisplayNode.h"
#include <cstdint>
#include <vector>

#include "gui/framework/AntialiasedControl.h"
#include "gui/framework/SkinServices.h"

class CSkinStyleImpl;

// The lowest grid point and the span of the grid (2^(32/3), ten and two thirds octaves).
inline constexpr double kFrequencyGridStart = 0.0002990723641290504;
inline constexpr double kFrequencyGridSpan = 1625.4986772154357;

// The grid of n points, computed in double and stored as float.
void BuildFrequencyGrid(float* out, int32_t n);

struct SFrequencyDisplayColors
{
    const VSTGUI::CColor* line = nullptr;        // "lineColor"
    const VSTGUI::CColor* line2 = nullptr;       // "lineColor2"
    const VSTGUI::CColor* back = nullptr;        // "backColor"
    const VSTGUI::CColor* frame = nullptr;       // "frameColor"
    const VSTGUI::CColor* grid = nullptr;        // "gridColor"
    const VSTGUI::CColor* axis = nullptr;        // "axisColor"
    const VSTGUI::CColor* pointBack = nullptr;   // "pointBackColor"
    const VSTGUI::CColor* pointFrame = nullptr;  // "pointFrameColor"
    const VSTGUI::CColor* modulator = nullptr;   // the skin's "ModulatorColor"
};

struct SFrequencyDisplaySettings
{
    int32_t maxDb = 24;           // "maxResponseDb"
    int32_t minDb = -48;          // "minResponseDb"
    int32_t dbSpacing = 24;       // "ySpacing"
    const CSkinStyleImpl* axisTextStyle = nullptr;
    int32_t semitoneSpacing = 12; // "xSpacing"
    int32_t labelWidth = 16;      // "yAxisWidth"
    const ISkinMacro* pointSize = nullptr;
    bool showAxis = true;
    const ISkinMacro* lineWidth = nullptr;
    const ISkinMacro* graphLineWidth = nullptr;
    const ISkinMacro* cornerRadius = nullptr;
    int32_t bottomReserve = 0;    // pixels kept free below the graph
};

class CBaseFrequencyDisplay : public CAntialiasedControl
{
public:
    CBaseFrequencyDisplay(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                          const SFrequencyDisplayColors& colors, const SFrequencyDisplaySettings& settings,
                          bool hiRes, CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                          CChunkInstance* node, int inset, const char* tooltipTitle, const char* tooltipText,
                          const char* name);
    CBaseFrequencyDisplay(const CBaseFrequencyDisplay& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    bool UpdateOnIdle() override;
    void SetChunkInstance(CChunkInstance* node) override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;

    // Fills the response array: from the modulated values, or from the plain ones.
    virtual void ComputeResponse(bool modulated) = 0;
    virtual void DrawHandles(VSTGUI::CDrawContext* context) = 0;
    // Sets the x and y parameter indexes of the handle under the offscreen position (-1 none);
    // true when the pair changed.
    virtual bool HitTestHandles(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) = 0;

    void DrawHandle(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, bool highlighted, bool round) const;

    int32_t GetPointCount() const { return m_pointCount; }
    const float* GetFrequencies() const { return m_frequencies.data(); }
    const float* GetResponse() const { return m_response.data(); }
    const float* GetLiveResponse() const { return m_liveResponse.data(); }
    float* GetResponse() { return m_response.data(); }
    const VSTGUI::CRect& GetGraphRect() const { return m_graphRect; }
    int32_t GetHoverX() const { return m_xIndex; }
    int32_t GetHoverY() const { return m_yIndex; }
    bool IsHovering() const { return m_hovering; }
    bool IsDragging() const { return m_dragging; }
    int32_t GetMinDb() const { return m_minDb; }
    int32_t GetMaxDb() const { return m_maxDb; }

    VSTGUI::CColor* GetBackColor(VSTGUI::CColor* out, float i, float a) const;
    VSTGUI::CColor* GetFrameColor(VSTGUI::CColor* out, float i, float a) const;
    VSTGUI::CColor* GetLineColor(VSTGUI::CColor* out, float i, float a) const;
    VSTGUI::CColor* GetLineColor2(VSTGUI::CColor* out, float i, float a) const;
    VSTGUI::CColor* GetPointFrameColor(VSTGUI::CColor* out, float i, float a) const;
    VSTGUI::CColor* GetPointBackColor(VSTGUI::CColor* out, float i, float a) const;
    VSTGUI::CColor* GetGridColor(VSTGUI::CColor* out, float i, float a) const;
    VSTGUI::CColor* GetAxisColor(VSTGUI::CColor* out, float i, float a) const;
    VSTGUI::CColor* GetModulatorColor(VSTGUI::CColor* out, float i, float a) const;

protected:
    // An input: the plain value of index i, or its live value; 0 for an unbound index.
    float Input(int32_t i, bool modulated) const;
    bool IsBound(int32_t i) const { return GetParameterAt(i) != nullptr; }
    // F(v): the grid frequency a 0..1 value selects.
    float GridFrequency(float v) const;
    // The grid point of a 0..1 frequency value, -1 without a grid.
    int32_t GridIndex(float v) const;
    // The centre of a handle for a frequency value: x along the graph, y at the response there.
    VSTGUI::CPoint HandleCentre(float v, bool wholePixels) const;
    // The stored dB value of a magnitude.
    static float Decibels(double magnitude);
    float MacroValue(const ISkinMacro* macro) const { return macro ? macro->GetFloat() : 0.0f; }
    VSTGUI::CPoint ToOffscreen(const VSTGUI::CPoint& where) const;
    void BuildGrid(bool atConstruction);
    void SetDragValue(int32_t index, float value);

    int32_t m_pointCount = 0;
    std::vector<float> m_frequencies;
    std::vector<float> m_response;
    std::vector<float> m_liveResponse;
    std::vector<float> m_columns;  // minimum/maximum pairs per graph column
    VSTGUI::CDrawContext::PointList m_outline;
    int32_t m_maxDb = 24;
    int32_t m_minDb = -48;
    int32_t m_dbSpacing = 24;
    const CSkinStyleImpl* m_axisTextStyle = nullptr;
    const ISkinMacro* m_pointSize = nullptr;
    int32_t m_semitoneSpacing = 12;
    int32_t m_labelWidth = 16;
    bool m_showAxis = true;
    const ISkinMacro* m_lineWidth = nullptr;
    const ISkinMacro* m_graphLineWidth = nullptr;
    int32_t m_bottomReserve = 0;
    const ISkinMacro* m_cornerRadius = nullptr;
    SFrequencyDisplayColors m_colors;
    bool m_dragging = false;
    bool m_hovering = false;
    int32_t m_xIndex = -1;
    int32_t m_yIndex = -1;
    float m_xMin = 0, m_xMax = 1, m_yMin = 0, m_yMax = 1;
    float m_xStep = 0, m_yStep = 0;
    float m_xStart = 0, m_yStart = 0;
    VSTGUI::CRect m_graphRect;
    VSTGUI::CPoint m_dragOrigin;
    VSTGUI::CPoint m_lastPosition {-1, -1};
    CDisplayNodeHold m_hold;
};
