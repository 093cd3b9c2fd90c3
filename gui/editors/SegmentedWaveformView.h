// The three segmented single-cycle waves of a virtual-analog oscillator (the sub wave and waves 1
// and 2), each up to four segments of relative length, start level, end level and curve: the shown
// wave drawn with its drag points, three buttons choosing the shown wave, and a settings menu that
// resets, copies, pastes, saves and loads the shown wave as a partial preset and sets the curve type.
#pragma once
#include <new>

#include "gui/framework/DisplayBase.h"

class CMyImageList;
class CSkinStyleImpl;
struct SElementRecord;

struct SSegmentedWaveformLook
{
    const VSTGUI::CColor* marker = nullptr;
    const VSTGUI::CColor* axis = nullptr;
    CSkinStyleImpl* buttonOnStyle = nullptr;
    CSkinStyleImpl* buttonOffStyle = nullptr;
    CMyImageList* settingsImage = nullptr;
    // Already scaled by the skin.
    int32_t buttonWidth = 20;
    int32_t buttonHeight = 20;
    int32_t buttonSpacing = 2;
};

class CSegmentedWaveformView : public CBaseDisplay
{
public:
    // Bound parameter positions.
    enum EPosition : int32_t
    {
        kCurveType = 4,   // "al": 0 first-order, 1 second-order steps
        kCurrentWave = 5, // "cw": 0 sub wave, 1 wave 1, 2 wave 2
        kFirstWave = 6,   // then 17 per wave: "ns", and per segment length, start, end, curve
        kPerWave = 17,
        kParameterCount = kFirstWave + 3 * kPerWave,
    };
    enum EZone : int32_t
    {
        kZoneNone = 0,
        kZonePoint = 1,
        kZoneSettings = 9,
        kZoneSubWave = 10,
        kZoneWave1 = 11,
        kZoneWave2 = 12,
    };
    enum EMenu : int32_t
    {
        kMenuReset = 0,
        kMenuCopy = 1,
        kMenuPaste = 2,
        kMenuSave = 7,
        kMenuFirstOrder = 10,
        kMenuSecondOrder = 11,
        kMenuLoad = 10000,
    };

    CSegmentedWaveformView(const VSTGUI::CRect& rect, CBaseEditor* editor, CMyImageList* background, int count,
                           CParameter** parameters, CComplexMidiSynthPreset* preset, CChunkInstance* node,
                           const SDisplayColors& colors, const SSegmentedWaveformLook& look,
                           const ISkinMacro* lineWidth, const ISkinMacro* graphLineWidth,
                           const ISkinMacro* cornerRadius, const ISkinMacro* pointSize, const ISkinMacro* textHeight,
                           int inset, bool hiRes, const char* tooltipTitle, const char* tooltipText);
    CSegmentedWaveformView(const CSegmentedWaveformView& other) = default;

    static int32_t IndexOf(int32_t wave, int32_t segment, int32_t field)
    {
        return kFirstWave + kPerWave * wave + 1 + 4 * segment + field;
    }

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new (std::nothrow) CSegmentedWaveformView(*this); }
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool attached(VSTGUI::CView* parent) override;
    void setValue(float value) override;
    void SelectParameter(int index) override;
    void OnContentRectChanged(const VSTGUI::CRect& content) override;
    void UpdateGraph(int32_t source) override;
    void DrawGraph(VSTGUI::CDrawContext* context) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;
    void PickDragParameters(const VSTGUI::CPoint& position, const VSTGUI::CButtonState& buttons) override;
    bool UpdateHoverPoint(const VSTGUI::CPoint& position) override;

    int32_t GetCurrentWave() const;
    int32_t GetSegmentCount(int32_t wave) const;
    CChunkInstance* GetWaveNode(int32_t wave) const;
    int32_t GetZone() const { return m_zone; }
    // Offscreen rectangles: the three wave buttons (sub wave, 1, 2) and the settings image.
    const VSTGUI::CRect& GetButtonRect(int32_t wave) const { return m_buttons[wave]; }
    const VSTGUI::CRect& GetSettingsRect() const { return m_settings; }
    // Runs a settings menu result on the shown wave.
    void RunMenuCommand(int32_t result);
    void ShowSettingsMenu(const VSTGUI::CPoint& where);

private:
    void LoadSegments(int32_t wave);
    void ReadChain(int32_t wave, bool modulated, SCurveSegment* out, int32_t* count) const;
    int32_t ZoneAt(const VSTGUI::CPoint& position) const;
    void SetParameterInt(int32_t index, int32_t value);

    SSegmentedWaveformLook m_look;
    SCurveSegment m_segments[3][4] = {};
    int32_t m_selectedSegment = -1;
    int32_t m_selectedKey = -1;
    int32_t m_zone = kZoneNone;
    VSTGUI::CRect m_buttons[3];
    VSTGUI::CRect m_settings;
    VSTGUI::CRect m_content;
};

VSTGUI::CView* BuildSegmentedWaveformView(const SElementRecord& record);
