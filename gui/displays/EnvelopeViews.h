// The envelope displays: the ADSR envelope with its seconds or step grid and the playing voice's
// position, the delay-attack-release envelope of the LFOs, and the envelope of one grain.
#pragma once
#include "gui/displays/DisplayNode.h"
#include "gui/framework/DisplayBase.h"

#include <new>

class CModulationSource;
class CSkinStyleImpl;

// The labelled time grids of the envelope displays, in seconds or in tempo steps.
struct STimeGrid
{
    VSTGUI::CRect graph;
    VSTGUI::CRect band;
    const CSkinStyleImpl* style = nullptr;  // no labels without one
    const VSTGUI::CColor* colour = nullptr; // the segment colour
    int labelGap = 10;
};
// The row of the seconds grid for a total: step, label format, factor, unit.
struct STimeGridRow
{
    double limit, step;
    const char* format;
    double factor;
    const char* unit;
};
const STimeGridRow& FindTimeGridRow(double totalSeconds);
// The label of a grid position in seconds, as the row formats it.
void FormatTimeLabel(const STimeGridRow& row, double seconds, char* out, int size);
// The label of a step position (16 steps a beat, 4 beats a bar): "1", "1.2", ...
void FormatStepLabel(int steps, char* out, int size);
// Draws the grid; nothing for a total of 0 or less. Labels: the positions they were drawn at.
void DrawSecondsGrid(VSTGUI::CDrawContext* context, const STimeGrid& grid, double totalSeconds,
                     std::vector<double>* labelPositions = nullptr);
void DrawStepGrid(VSTGUI::CDrawContext* context, const STimeGrid& grid, double totalSteps, int emphasis,
                  std::vector<double>* labelPositions = nullptr);

struct SEnvelopeViewStyle
{
    SDisplayColors colors;
    const VSTGUI::CColor* modulator = nullptr;
    const ISkinMacro* pointSize = nullptr;
    const ISkinMacro* lineWidth = nullptr;
    const ISkinMacro* graphLineWidth = nullptr;
    const ISkinMacro* cornerRadius = nullptr;
    const ISkinMacro* textHeight = nullptr;
    const CSkinStyleImpl* textStyle = nullptr;
    int dotRadius = 4;
    int labelGap = 10;
};

// The settings an envelope-style graph takes from its skin style: values 0 to 1, curve handles,
// idle updates. Views differ only in the three switches.
template <class Style>
SDisplaySettings EnvelopeGraphSettings(const Style& s, bool editablePoints, bool textOnTop, bool separateEndPoints)
{
    SDisplaySettings d;
    d.valueLow = 0.0f;
    d.valueHigh = 1.0f;
    d.pointSize = s.pointSize;
    d.idleUpdates = true;
    d.lineWidth = s.lineWidth;
    d.graphLineWidth = s.graphLineWidth;
    d.cornerRadius = s.cornerRadius;
    d.editablePoints = editablePoints;
    d.textHeight = s.textHeight;
    d.textStyle = s.textStyle;
    d.textOnTop = textOnTop;
    d.curveHandles = true;
    d.separateEndPoints = separateEndPoints;
    return d;
}

// The shared part of the ADSR and DAR views: three stages over their whole length, the playhead.
class CStageEnvelopeView : public CBaseDisplay
{
public:
    CStageEnvelopeView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                       CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                       int sourceNumber, const SEnvelopeViewStyle& style, int inset, bool hiRes,
                       const char* tooltipTitle, const char* tooltipText);
    CStageEnvelopeView(const CStageEnvelopeView& other) = default;

    bool attached(VSTGUI::CView* parent) override;
    bool UpdateOnIdle() override;
    void SetChunkInstance(CChunkInstance* node) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;
    void UpdateGraph(int32_t source) override;

    virtual float GetStageDuration(int stage, float timeValue) const = 0;
    double GetTotalDuration() const;
    int GetPlayheadColumn() const { return m_playheadColumn; }
    const SEnvelopeSegment& GetStage(int i) const { return m_stages[i]; }
    int GetSourceNumber() const { return m_sourceNumber; }

protected:
    // Fills the stage records (time value, levels, slope) from the values.
    virtual void FillStages() = 0;
    virtual float SmoothingTime() const { return 0.0f; }
    void DrawBorderAndGrid(VSTGUI::CDrawContext* context, bool steps, int emphasis);
    STimeGrid Grid() const;
    void SetDrag(int32_t x, int32_t y, bool yNormal, VSTGUI::CCursorType cursor);

    const void* m_shownGenerator = nullptr;
    const VSTGUI::CColor* m_modulator = nullptr;
    int m_dotRadius = 4;
    int m_sourceNumber = 0;
    int m_playheadColumn = -1;
    int m_stageCount = 3;
    int m_labelGap = 10;
    SEnvelopeSegment m_stages[3];
    const CSkinStyleImpl* m_labelStyle = nullptr;
    CDisplayNodeHold m_hold;
};

class CADSREnvelopeView : public CStageEnvelopeView
{
public:
    // View indexes of the bound parameters.
    enum
    {
        kStartLevel, kAttackTime, kAttackLevel, kAttackSlope, kDecayTime, kSustainLevel, kDecaySlope, kReleaseTime,
        kFinalLevel, kReleaseSlope, kTempoSync, kBp, kTimeModel, kRi, kStepEmphasis, kBd, kSmoothing,
        kParameterCount
    };
    using CStageEnvelopeView::CStageEnvelopeView;
    CADSREnvelopeView(const CADSREnvelopeView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CADSREnvelopeView(*this); }
    void DrawForeground(VSTGUI::CDrawContext* context) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;
    float GetStageDuration(int stage, float timeValue) const override;

protected:
    void FillStages() override;
    float SmoothingTime() const override;
};

class CDAREnvelopeView : public CStageEnvelopeView
{
public:
    enum
    {
        kDelayTime, kAttackTime, kAttackSlope, kReleaseTime, kReleaseSlope, kFinalLevel, kParameterCount
    };
    using CStageEnvelopeView::CStageEnvelopeView;
    CDAREnvelopeView(const CDAREnvelopeView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CDAREnvelopeView(*this); }
    bool UpdateOnIdle() override;
    void DrawOverlay(VSTGUI::CDrawContext*) override {}
    void DrawForeground(VSTGUI::CDrawContext* context) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;
    float GetStageDuration(int stage, float timeValue) const override;

protected:
    void FillStages() override;
};

// The duration in seconds of an envelope time value through the engine's ADSR time table.
float EnvelopeTableSeconds(float timeValue);

class CGrainEnvelopeView : public CBaseDisplay
{
public:
    CGrainEnvelopeView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                       CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                       const SEnvelopeViewStyle& style, const VSTGUI::CColor* separator, int inset, bool hiRes,
                       const char* tooltipTitle, const char* tooltipText);
    CGrainEnvelopeView(const CGrainEnvelopeView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CGrainEnvelopeView(*this); }
    void UpdateGraph(int32_t source) override;
    void DrawForeground(VSTGUI::CDrawContext* context) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;
    bool UpdateOnIdle() override;
    void SetChunkInstance(CChunkInstance* node) override;

private:
    const VSTGUI::CColor* m_modulator = nullptr;
    const VSTGUI::CColor* m_separator = nullptr;
    int m_dotRadius = 4;
    CDisplayNodeHold m_hold;
};
