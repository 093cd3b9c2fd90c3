// The multistage envelope's editor: up to 32 stages drawn as one curve over a grid in seconds or,
// tempo-synced, in steps grouped into beats and bars; the start level, every stage's end point and
// curve handle are dragged, a double-click inserts a point (moving the loop borders with their
// stages), a right click removes one (the stage takes both durations), the loop borders are dragged
// sideways, and a marker shows the playing voice's position.
#pragma once
#include "gui/displays/EnvelopeViews.h"

#include <new>

class CMultistageEnvelopeView : public CBaseDisplay
{
public:
    enum
    {
        kInitialLevel, kLoopStart, kLoopEnd, kTempoSync, kBipolar, kSnap, kLevelSteps, kLag, kStages,
        kFirstStage,
        kParameterCount = kFirstStage + 3 * 32
    };
    static constexpr int kMaxStages = 32;

    CMultistageEnvelopeView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background,
                            CParameter** parameters, int count, CComplexMidiSynthPreset* preset,
                            CChunkInstance* node, int sourceNumber, const SEnvelopeViewStyle& style, int inset,
                            bool hiRes, const char* tooltipTitle, const char* tooltipText);
    CMultistageEnvelopeView(const CMultistageEnvelopeView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CMultistageEnvelopeView(*this); }
    bool attached(VSTGUI::CView* parent) override;
    void setValue(float value) override;
    bool UpdateOnIdle() override;
    void SelectParameter(int index) override;
    void UpdateGraph(int32_t source) override;
    void DrawForeground(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;
    bool InsertPoint(int32_t first, const VSTGUI::CPoint& position) override;
    bool DeletePoint(int32_t point, const VSTGUI::CPoint& position) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;

    int GetStageCount() const;
    // Duration of a stage: steps with tempo sync, else seconds.
    double GetStageDuration(int stage) const;
    double GetTotalTime() const;
    int GetPlaybackColumn() const { return m_playbackColumn; }
    int GetLoopStartColumn() const { return m_loopStartColumn; }
    int GetLoopEndColumn() const { return m_loopEndColumn; }
    const SEnvelopeSegment& GetStage(int i) const { return m_stages[i]; }
    int GetSourceNumber() const { return m_sourceNumber; }

private:
    int IntValue(int index) const;
    float TimeValueOfSeconds(double seconds) const;
    void Write(int index, float value);
    STimeGrid Grid() const;

    const void* m_shownGenerator = nullptr;
    const VSTGUI::CColor* m_modulator = nullptr;
    int m_markerRadius = 4;
    int m_playbackColumn = -1;
    int m_selectedStage = -1, m_selectedComponent = -1;
    int m_labelGap = 10;
    int m_laidOutStages = 0;
    int m_sourceNumber = 0;
    int m_loopStartColumn = 0, m_loopEndColumn = 0;
    const CSkinStyleImpl* m_labelStyle = nullptr;
    SEnvelopeSegment m_stages[kMaxStages];
};
