// The granular oscillator's chooser of a sample or sfz map: the name, the overview of the region
// that plays the last note, the oscillator's live grains and the icon row (edit, new, random,
// previous, next). The box opens the waveform browser, the icons the sample editor; the wheel
// with Shift and the arrows step through the library's samples and maps, a dropped sample file is
// taken. Every change is one undoable command of the editor root, inside a gesture the chooser
// begins and ends.
#pragma once
#include "gui/editors/WaveChooser.h"
#include "modules/oscillators/GranularOscillatorChunkInstance.h"

#include <cstdint>
#include <vector>

class CWaveformInformationList;
struct SElementRecord;
struct SSkinColor;

class CSampleDropdownView : public CWaveChooser
{
public:
    enum EPosition : int
    {
        kWave = 0,
        kType = 1,
        kPosition = 2,
    };
    static constexpr int kTypeMultisample = 7;
    static constexpr int kTypeSample = 9;

    struct SLook
    {
        const SSkinColor* graphLine = nullptr;
        const SSkinColor* graphFill = nullptr;
        float graphLineWidth = 1.0f;
    };
    using SGrain = CGrainMarkerSnapshot::SMarker;

    CSampleDropdownView(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                        CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                        int32_t horizontalAlignment, bool hiRes, int margin, const SSkinColor* modulatorColor,
                        const SWaveChooserIcons& icons, int32_t arrowPadding, int32_t arrowSpacing, const SLook& look,
                        const char* tooltipTitle, const char* tooltipText, const char* name);
    CSampleDropdownView(const CSampleDropdownView& other);
    ~CSampleDropdownView() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CSampleDropdownView(*this); }
    void Init() override;
    void beforeDelete() override;
    bool UpdateOnIdle() override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragEnter(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragLeave(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue, int stepValue,
                     double time) override;

    // CWaveChooser
    void GetWaveName(char* out, int size) const override;
    CParameter* GetWaveParameter() const override;
    void OnIconClicked(EIcon icon, const VSTGUI::CPoint& where) override;
    bool StepWave(int step) override;
    void DrawWave(VSTGUI::CDrawContext* context, const VSTGUI::CRect& graph) override;
    void DrawIdleLabel(VSTGUI::CDrawContext* context) override;

    // Makes a library entry current through one command of the editor root's history.
    void SelectEntry(int index, int type);
    // The chooser list's position of the current entry; 0 when none matches or the list is empty.
    int FindListPosition() const;
    // A random library sample; false when the library holds none.
    bool ChooseRandom();
    // The new icon: a new empty map, then the sample editor on it.
    void CreateNewMap();
    // Seeds the random choice (seeded from the clock otherwise).
    void SeedRandom(uint32_t seed);
    // A dropped file as a drop takes it; false when nothing changed.
    bool TakeFile(const char* path);

    int GetWaveType() const;
    int GetLastNote() const { return m_note; }
    int GetLastVelocity() const { return m_velocity; }
    const std::vector<SGrain>& GetGrains() const { return m_grains; }
    int GetGrainFrameCount() const { return m_grainFrames; }
    // The column envelope of the last overview drawn.
    const std::vector<float>& GetEnvelope() const { return m_envelope; }
    bool HasDropList() const { return m_dropList != nullptr; }

private:
    // The region the overview shows: the map's region for the last note, or the placeholder.
    class CSfzRegion* ShownRegion() const;
    // Reads the grains the render published; true when they differ from those drawn.
    bool ReadGrains();
    void ChangeEntry(int index, int type);

    SLook m_look;
    int m_note = 0;
    int m_velocity = 127;
    bool m_noteReceived = false;
    std::vector<SGrain> m_grains;
    std::vector<SGrain> m_readGrains;
    int m_grainFrames = 0;
    int m_animation = -1;
    std::vector<float> m_envelope;
    CWaveformInformationList* m_dropList = nullptr;
    uint32_t m_random = 0;
    bool m_randomSeeded = false;
};

VSTGUI::CView* BuildSampleDropdownView(const SElementRecord& record);
