// A layer's velocity zone: the gain over note velocity 0..127 (silent, fade-in, full, fade-out,
// silent) drawn from the layer's own gain table, with its four velocities and two fade shapes as
// drag points, and a marker at the velocity the layer's first voice holds.
#pragma once
#include <new>

#include "gui/displays/DisplayNode.h"
#include "gui/framework/DisplayBase.h"

class CSkinStyleImpl;
struct SElementRecord;

class CVelocityZoneView : public CBaseDisplay
{
public:
    CVelocityZoneView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                      CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                      const VSTGUI::CColor* marker, const SDisplayColors& colors, const VSTGUI::CColor* grid,
                      const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth, const ISkinMacro* cornerRadius,
                      const ISkinMacro* pointSize, int inset, bool hiRes, const char* tooltipTitle,
                      const char* tooltipText, const CSkinStyleImpl* textStyle, const ISkinMacro* textHeight);
    CVelocityZoneView(const CVelocityZoneView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CVelocityZoneView(*this); }
    bool attached(VSTGUI::CView* parent) override;
    bool UpdateOnIdle() override;
    void SetChunkInstance(CChunkInstance* node) override;
    void UpdateGraph(int32_t source) override;
    void DrawForeground(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;

    // The gains the view shows: a copy of the layer's table.
    const float* GetGains() const { return m_gains; }
    // The graph column of the first voice's velocity; -1 without a sounding voice.
    int GetVelocityColumn() const { return m_velocityColumn; }

private:
    float VelocityX(float velocity) const;
    int Velocity(int index) const;

    const VSTGUI::CColor* m_marker = nullptr;
    const VSTGUI::CColor* m_grid = nullptr;
    const CSkinStyleImpl* m_style = nullptr;
    float m_gains[128] = {};
    int m_velocityColumn = -1;
    CDisplayNodeHold m_hold;
};

VSTGUI::CView* BuildVelocityZoneView(const SElementRecord& record);
