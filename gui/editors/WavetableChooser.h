// The wavetable oscillator's chooser: the wavetable drawn as an oblique stack of frames with the
// frame at the oscillator's position on top, the icon row of every wave chooser, the browser on a
// click, the editor dialog on the edit and new icons, and WAV or AIFF files dropped on it taken
// into the library as wavetables when their length is a whole number of frames.
#pragma once
#include "gui/editors/WaveChooser.h"

#include <memory>
#include <string>
#include <vector>

class CWaveformInformationList;

struct SSkinColor;
struct SElementRecord;

class CVelmoraWavetable;
class CWaveformParameter;

// What the stack is drawn with: colours, the skin's line sizes (already scaled) and the oblique
// view's axes (degrees, and the amplitude span in unscaled pixels).
struct SWavetableChooserLook
{
    const SSkinColor* line = nullptr;       // the frames' curves
    const SSkinColor* fill = nullptr;       // the frames' fills
    const SSkinColor* waveIndex = nullptr;  // the current frame
    float lineWidth = 1.0f;
    float graphLineWidth = 1.0f;
    float cornerRadius = 4.0f;
    int32_t yMin = -15;
    int32_t yMax = 15;
    int32_t xAxisAngle = 5;
    int32_t zAxisAngle = 40;
    int32_t scale = 1;  // the skin's integer scale factor
};

// The stack's geometry inside a content rectangle: origin, frame length L along the inclined x
// axis, depth D along the depth axis, points per frame. Empty (points 0) when it does not fit.
struct SWavetableStackGeometry
{
    float x0 = 0.0f, y0 = 0.0f, amplitude = 0.0f;
    float length = 0.0f, depth = 0.0f;
    float cosX = 1.0f, sinX = 0.0f, cosZ = 1.0f, sinZ = 0.0f;
    int32_t points = 0;

    // Point j of the frame at depth d: its x and its baseline y.
    float X(int32_t j, float d) const { return x0 + float(j) * (length / float(points)) * cosX + d * cosZ; }
    float Baseline(int32_t j, float d) const
    {
        return y0 - (length - float(j) * length / float(points)) * sinX - d * sinZ;
    }
};
SWavetableStackGeometry ComputeWavetableStack(const VSTGUI::CRect& content, const SWavetableChooserLook& look);

// One frame of a wavetable at position 0..1 rendered through the oscillator's shape kernels, as
// 2048 samples; false (and zeros) when the wavetable has no frames to read.
bool RenderWavetableCycle(CVelmoraWavetable* wavetable, float position, float startPhase, float tone, float amount,
                          int32_t shapeType, float* samples);
// The cycle reduced to columns: each the maximum of trunc(2047 / columns) + 1 samples from its
// start on, wrapping.
void ReduceCycleToColumns(const float* samples, float* columns, int32_t count);

class CWavetableDropdown : public CWaveChooser
{
public:
    enum EPosition
    {
        kStartPhase = 0,
        kToneAmount,
        kShapeType,
        kPosition,
        kWavetable,
        kShapeAmount,
        kUnisonCount,
        kUnisonDetune,
        kUnisonLevelFloor,
        kUnisonDetuneCurve,
        kUnisonLevelCurve,
        kUnisonDetuneMode,
        kPositionCount
    };

    CWavetableDropdown(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                       int32_t horizontalAlignment, bool hiRes, int margin, const SSkinColor* modulatorColor,
                       const SWaveChooserIcons& icons, int32_t arrowPadding, int32_t arrowSpacing,
                       const SWavetableChooserLook& look, const char* tooltipTitle, const char* tooltipText,
                       const char* name);
    // A copy takes the settings and state, not a drag in progress.
    CWavetableDropdown(const CWavetableDropdown& other);
    ~CWavetableDropdown() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWavetableDropdown(*this); }

    void GetWaveName(char* out, int size) const override;
    CParameter* GetWaveParameter() const override;
    void OnIconClicked(EIcon icon, const VSTGUI::CPoint& where) override;
    bool StepWave(int step) override;
    void DrawWave(VSTGUI::CDrawContext* context, const VSTGUI::CRect& graph) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;

    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragEnter(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragLeave(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;

    // A library wavetable, or -1 for a new empty one of the node's own, through the editor root's
    // command entry.
    void SelectWavetable(int index);
    // One frame at position 0..1 from the current (or modulated) values, reduced to columns.
    void RenderFramePreview(float position, float* columns, int32_t count, bool modulated);
    // The stack into the offscreen (or, modulated, the overlay frame onto the view).
    void Draw3D(VSTGUI::CDrawContext* context, bool modulated);

    CVelmoraWavetable* GetWavetable() const;
    const SWavetableChooserLook& GetLook() const { return m_look; }
    const std::string& GetDraggedFile() const { return m_draggedFile; }
    // What the dragged file holds, while a drag of a file it takes is over the chooser.
    const CWaveformInformationList* GetDropList() const { return m_dropList.get(); }
    // The number of library wavetables the random choice and the steps run over.
    static int LibraryWavetableCount();

private:
    float Value(int position, bool modulated) const;

    SWavetableChooserLook m_look;
    std::vector<float> m_cycle;
    std::vector<float> m_columns;
    std::string m_draggedFile;
    std::unique_ptr<CWaveformInformationList> m_dropList;
};

VSTGUI::CView* BuildWavetableDropdown(const SElementRecord& record);
