// The step LFO's editor: up to 32 steps drawn as one curve (two lanes crossfaded by the mix, shown
// apart while the pointer is over the view), step numbers above and step lengths below, handles
// dragged in six edit modes (free, flat, connected, rising, falling, drawing freehand), levels
// quantised while dragged, wheel edits, a menu that inserts, deletes and re-times steps, and the
// playing voice's live output, position and step.
#pragma once
#include "gui/framework/DisplayBase.h"

#include <new>
#include <vector>

class CModulationSource;
class CSkinStyle;

struct SStepLfoViewStyle
{
    SDisplayColors colors;
    const VSTGUI::CColor* modulator = nullptr;
    const ISkinMacro* pointSize = nullptr;
    const ISkinMacro* lineWidth = nullptr;
    const ISkinMacro* graphLineWidth = nullptr;
    const ISkinMacro* cornerRadius = nullptr;
    const ISkinMacro* textHeight = nullptr;
    const CSkinStyle* textStyle = nullptr;
    int markerRadius = 4;
};

class CSequencerLFOView : public CBaseDisplay
{
public:
    enum
    {
        kLoopStart, kLanes, kMode, kQuantise, kSmoothing, kGate, kMix, kBd, kEditMode, kSteps, kFirstStep,
        kValuesPerStep = 9,
        kParameterCount = kFirstStep + kValuesPerStep * 32
    };
    // Values of a step, in order.
    enum
    {
        kStart, kEnd, kCurve, kW, kStart2, kEnd2, kCurve2, kW2, kLength
    };
    enum EEditMode
    {
        kFree, kFlat, kConnected, kRising, kFalling, kDrawing
    };
    static constexpr int kMaxSteps = 32;

    CSequencerLFOView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                      CParameter** parameters, int count, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                      int sourceNumber, const SStepLfoViewStyle& style, int inset, bool hiRes,
                      const char* tooltipTitle, const char* tooltipText);
    CSequencerLFOView(const CSequencerLFOView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CSequencerLFOView(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onWheel(const VSTGUI::CPoint& where, const float& distance, const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    void setValue(float value) override;
    bool UpdateOnIdle() override;
    void SelectParameter(int index) override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;
    void UpdateGraph(int32_t source) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;

    // The step and lane under an offscreen position.
    void LocateStep(const VSTGUI::CPoint& position, int* step, int* lane) const;
    void ShowStepMenu(const VSTGUI::CPoint& where);
    bool InsertStep(int step, int kind, float level);
    bool DeleteStep(int step);
    void SetStepLength(int step, int length);

    int GetStepCount() const;
    bool HasTwoLanes() const { return EntryValue(kLanes) == 1.0f; }
    int GetEditMode() const;
    const VSTGUI::CRect& GetLaneRect(int lane) const { return m_laneRect[lane]; }
    const VSTGUI::CRect& GetLengthBand() const { return m_lengthBand; }
    int GetPlaybackColumn() const { return m_playbackColumn; }
    int GetLoopStartColumn() const { return m_loopStartColumn; }
    int GetLoopEndColumn() const { return m_loopEndColumn; }
    const std::vector<float>& GetLaneValues(int lane) const { return m_lanes[lane]; }
    const std::vector<float>& GetDrawing() const { return m_drawing; }
    int Index(int step, int value) const { return kFirstStep + kValuesPerStep * step + value; }

private:
    int IntValue(int index) const;
    void Write(int index, float value);
    float LevelAt(float y) const;
    void Paint(int step, int lane, float level);
    void FitStep(int step);

    const void* m_shownGenerator = nullptr;
    const VSTGUI::CColor* m_modulator = nullptr;
    float m_dragPosition = 0.0f;
    int m_dragStep = -1;
    int m_markerRadius = 4;
    int m_playbackColumn = -1;
    int m_currentStep = -1;
    int m_sourceNumber = 0;
    int m_selectedRecord = -1, m_selectedComponent = -1;
    SEnvelopeSegment m_records[2 * kMaxSteps];
    // One value per graph column each (the live one per view column); they follow the graph width.
    std::vector<float> m_lanes[2];
    std::vector<float> m_live, m_liveSteps;
    VSTGUI::CRect m_laneRect[2], m_lengthBand, m_labelBand;
    bool m_painting = false;
    bool m_linkedSecond = false;
    int m_modeAtPress = 0;
    int m_paintLane = 0;
    float m_paintLevel = 0.0f;
    float m_previousX = -1.0f, m_previousLevel = 0.0f;
    // Two samples per graph pixel, -1 where nothing was drawn.
    std::vector<float> m_drawing;
    int m_loopStartColumn = 0, m_loopEndColumn = 0;
};
