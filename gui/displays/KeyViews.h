// The key displays: a layer's key zone (silent, fade-in, full, fade-out, silent across the 128
// keys) with its four keys and two fade shapes, and the key scaler's chain of up to 32 shaped
// segments with its grid, both marking the sounding voice's key or input.
#pragma once
#include "gui/displays/SegmentCurveDisplay.h"
#include "gui/framework/DisplayBase.h"
#include "gui/framework/CurveSegments.h"
#include "gui/displays/DisplayNode.h"

#include <new>

class CModulationSource;
class CSkinStyleImpl;

// The zone's gain of each key from its stored keys (clamped to 0..127) and fade shapes.
void ComputeKeyZoneGains(float lowStart, float lowEnd, float lowShape, float highStart, float highEnd,
                         float highShape, float gains[128]);

struct ISkinMacro;

// The settings of the zone displays (key zone, velocity zone): point handles on curve segments,
// redrawn on idle.
SDisplaySettings ZoneSettings(const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                              const ISkinMacro* cornerRadius, const ISkinMacro* pointSize,
                              const CSkinStyleImpl* textStyle, const ISkinMacro* textHeight);

// Shows and edits one layer's key zone. The curve and its six points come from the stored entries,
// while the marker for the played key comes from idle polling and is painted separately, so a
// moving marker does not need the gains computed again.
class CKeyboardZoneView : public CBaseDisplay
{
public:
    CKeyboardZoneView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                      CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node, int size,
                      const VSTGUI::CColor* modulator, const SDisplayColors& colors, const VSTGUI::CColor* separator,
                      const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth, const ISkinMacro* cornerRadius,
                      const ISkinMacro* pointSize, int inset, bool hiRes, const char* tooltipTitle,
                      const char* tooltipText, const CSkinStyleImpl* textStyle, const ISkinMacro* textHeight);
    CKeyboardZoneView(const CKeyboardZoneView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    // Returns null when memory runs out. The copy shares the raw colour and style pointers with
    // the original, so those objects must outlive both views.
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CKeyboardZoneView(*this); }
    bool attached(VSTGUI::CView* parent) override;
    bool UpdateOnIdle() override;
    void SetChunkInstance(CChunkInstance* node) override;
    void UpdateGraph(int32_t source) override;
    void DrawForeground(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;

    // Gives -1 when no key is marked, otherwise a column relative to the left edge of the graph.
    int GetPlayedColumn() const { return m_playedColumn; }
    const float* GetGains() const { return m_gains; }

private:
    // Places the drag points; key 0 and key 127 fall on the two graph edges.
    float KeyX(float key) const;

    // Neither colour is deleted by this class, so the caller has to keep both alive as long as the
    // view.
    const VSTGUI::CColor* m_modulator = nullptr;
    const VSTGUI::CColor* m_separator = nullptr;
    int m_size = 4;
    // Written by UpdateOnIdle and read by DrawOverlay; -1 hides the marker.
    int m_playedColumn = -1;
    const CSkinStyleImpl* m_style = nullptr;
    // Indexed by key. Zero until UpdateGraph first runs with source 0, which rewrites the whole
    // table.
    float m_gains[128] = {};
    // Asked on idle whether the node is still in the tree; SetChunkInstance must reset it.
    CDisplayNodeHold m_hold;
};

// Shows and edits the scaler's curve over its input. Entry 0 decides whether the levels run from
// -1 or from 0, and that choice reaches the curve, the grid and the marker's height, so they must
// agree on it.
class CKeyScalerView : public CSegmentCurveDisplay
{
public:
    CKeyScalerView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                   CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node, int sourceNumber,
                   int dotRadius, const VSTGUI::CColor* modulator, const SDisplayColors& colors,
                   const VSTGUI::CColor* grid, const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                   const ISkinMacro* cornerRadius, const ISkinMacro* pointSize, int inset, bool hiRes,
                   const char* tooltipTitle, const char* tooltipText, const CSkinStyleImpl* textStyle);
    CKeyScalerView(const CKeyScalerView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CKeyScalerView(*this); }
    bool attached(VSTGUI::CView* parent) override;
    bool UpdateOnIdle() override;
    void SetChunkInstance(CChunkInstance* node) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;
    bool DeletePoint(int32_t point, const VSTGUI::CPoint& position) override;
    void UpdateGraph(int32_t source) override;
    void DrawForeground(VSTGUI::CDrawContext* context) override;

    // Gives -1 when no live source was found on the last idle call.
    int GetInputColumn() const { return m_inputColumn; }
    int GetSourceNumber() const { return m_sourceNumber; }
    bool IsBipolar() const;

private:
    // Bottom of the level range; the top is 1 in either polarity.
    float Low() const { return IsBipolar() ? -1.0f : 0.0f; }

    // Address of the voice last seen, kept only to notice a change. It may be stale, so it must
    // not be dereferenced.
    const void* m_generator = nullptr;
    const VSTGUI::CColor* m_modulator = nullptr;
    const VSTGUI::CColor* m_grid = nullptr;
    // Radius before scaling; DrawOverlay multiplies it by the render scale.
    int m_dotRadius = 4;
    int m_sourceNumber = 0;
    int m_inputColumn = -1;
    // Makes idle treat animation as off once the node has left the tree.
    CDisplayNodeHold m_hold;
};
