// The LFO's waveform chooser: a panel per waveform in use with its name, edit, random and arrow
// icons and a preview of the shape; in dual mode a larger preview of the morphed result. The
// arrows, the random icon and the wheel change the waveform; the panel and the edit icon open
// the root editor's waveform browser and editor dialogs; the live shape and phase of the playing
// voice are drawn over the preview.
#pragma once
#include "gui/controls/DropdownVariants.h"

#include <new>
#include <vector>

class CModulationSource;
class CSingleCycleWaveform;
class CWaveTableManager;
struct ISkinMacro;

struct SLfoChooserSkin
{
    const SSkinColor* modulator = nullptr;
    const SSkinColor* back = nullptr;
    const SSkinColor* frame = nullptr;
    const SSkinColor* line = nullptr;
    const SSkinColor* line2 = nullptr;
    const ISkinMacro* waveformSize = nullptr;
    const ISkinMacro* padding = nullptr;
    const ISkinMacro* textHeight = nullptr;
    const ISkinMacro* arrowPadding = nullptr;
    const ISkinMacro* arrowSpacing = nullptr;
    const ISkinMacro* lineWidth = nullptr;
    const ISkinMacro* graphLineWidth = nullptr;
    const ISkinMacro* roundRectRadius = nullptr;
    const ISkinMacro* pointRectSize = nullptr;
    CMyImageList* leftArrow = nullptr;
    CMyImageList* rightArrow = nullptr;
    CMyImageList* edit = nullptr;
    CMyImageList* random = nullptr;
};

class CLFODualWaveformView : public CAntialiasedDropdown
{
public:
    // Bound entries.
    enum
    {
        kWave1 = 0, kWave2, kPhase, kMorph, kShape, kSteps, kHold, kNoise, kLevel, kGate, kDual, kOutputMode,
        kEntryCount
    };
    // Areas under the mouse.
    enum
    {
        kAreaNone = 0, kAreaPanel1, kAreaEdit1, kAreaRandom1, kAreaLeft1, kAreaRight1,
        kAreaPanel2, kAreaEdit2, kAreaRandom2, kAreaLeft2, kAreaRight2, kAreaMorph
    };
    struct SPanel
    {
        VSTGUI::CRect panel, preview, name, right, left, random, edit;
    };

    CLFODualWaveformView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                         CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                         CSkinStyleImpl* textStyle, int32_t horizontalAlignment, int sourceNumber, int markerRadius,
                         const SLfoChooserSkin& skin, int inset, bool hiRes, const char* tooltipTitle,
                         const char* tooltipText);
    CLFODualWaveformView(const CLFODualWaveformView& other) = default;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CLFODualWaveformView(*this); }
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
    void GetTooltip(char* title, char* text, int max) const override;
    void Init() override;
    void ClearOffscreen(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;

    void LayOut();
    // Renders the shape for the rectangle's width and draws it there.
    void DrawShapePreview(VSTGUI::CDrawContext* context, const CSingleCycleWaveform* a, const CSingleCycleWaveform* b,
                          const VSTGUI::CRect& rect, int outputMode, const float values[8]);
    // Changes the waveform of the hovered panel to a library index, as one undoable command.
    void SetWaveform(int index);

    bool IsDual() const { return int(EntryValue(kDual)) == 1; }
    const SPanel& GetPanel(int k) const { return m_panels[k]; }
    const VSTGUI::CRect& GetMorphArea() const { return m_morph; }
    const VSTGUI::CRect& GetMorphPreview() const { return m_morphPreview; }
    int GetHoveredArea() const { return m_hovered; }
    int GetPlaybackColumn() const { return m_column; }
    // The area at a point in offscreen coordinates.
    int AreaAt(const VSTGUI::CPoint& p) const;
    const std::vector<float>& GetPreview() const { return m_preview; }

private:
    void LayOutPanel(SPanel& panel, float right, float top, float nameGap);
    const CSingleCycleWaveform* Waveform(int k) const;
    int LibraryCount() const;
    float Macro(const ISkinMacro* macro, float fallback) const;
    VSTGUI::CPoint ToOffscreen(const VSTGUI::CPoint& where) const;
    int WaveOfArea(int area) const { return area >= kAreaPanel2 && area <= kAreaRight2 ? 1 : 0; }

    const void* m_shownSource = nullptr;
    int m_sourceNumber = -1;
    int m_markerRadius = 4;
    int m_column = -1;
    SLfoChooserSkin m_skin;
    int m_hovered = kAreaNone;
    bool m_mouseDown = false;
    bool m_mouseInside = false;
    SPanel m_panels[2];
    VSTGUI::CRect m_morph, m_morphPreview;
    std::vector<float> m_preview = std::vector<float>(2048, 0.0f);
};
