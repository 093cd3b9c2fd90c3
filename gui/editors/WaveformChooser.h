// The wave chooser of the oscillator and modulator panels: one box with the wave's name, one
// cycle of it (or the sample a multi-sample plays for the last note) and the icon row. A click
// opens the waveform browser, the icons edit, create, draw at random or step; dropped audio and
// sfz files are imported and chosen. Every change goes through one undoable command.
#pragma once
#include "gui/editors/WaveChooser.h"
#include "gui/framework/TaskManager.h"

#include <cstdint>
#include <string>
#include <vector>

class CBaseCommand;
class CSfzFile;
class CWaveTableManager;
class CWaveformInformationList;
struct SElementRecord;

// One entry of a chooser's wave list: the library kind (0-9) and the index within the kind.
struct SWaveListEntry
{
    int32_t kind = 0;
    int32_t index = 0;
};

// The wave list of one node family (LFO, oscillators and modulator, wavetable oscillator,
// granular oscillator), shared by every chooser of the family and built again whenever the
// library's lists changed since it was built.
class CWaveList
{
public:
    // The family's list, rebuilt first when the library moved on; empty without a library.
    static const CWaveList& ForNodeType(int chunkType);
    // Forgets every family's list (tests that swap the library).
    static void Reset();

    int Count() const { return int(m_entries.size()); }
    const SWaveListEntry& At(int position) const { return m_entries[size_t(position)]; }
    const std::vector<SWaveListEntry>& Entries() const { return m_entries; }
    // First and last position of a kind (5 to 9); -1 when the list holds none.
    int FirstOf(int kind) const { return kind >= 5 && kind <= 9 ? m_first[kind - 5] : -1; }
    int LastOf(int kind) const { return kind >= 5 && kind <= 9 ? m_last[kind - 5] : -1; }
    // The first position whose kind is the type and, above the basic shapes, whose index matches;
    // -1 when none does.
    int Find(int type, int index) const;
    uint64_t GetStamp() const { return m_stamp; }

    // What the library's lists look like now: equal stamps mean nothing was added or dropped.
    static uint64_t LibraryStamp(CWaveTableManager* library);

private:
    void Build(CWaveTableManager* library, int chunkType);

    std::vector<SWaveListEntry> m_entries;
    int m_first[5] = {-1, -1, -1, -1, -1};
    int m_last[5] = {-1, -1, -1, -1, -1};
    uint64_t m_stamp = 0;
    bool m_built = false;
};

class CWaveformDropdown2 : public CWaveChooser, public CTaskManagerListener
{
public:
    enum EPosition : int
    {
        kWave = 0,
        kType = 1,
        kPhase = 3,
        kShape = 4,
        kOffset = 5,
        kShapeMode = 6,
        kShape2 = 7,
        kUnisonCount = 8,
    };
    static constexpr int kPositionCount = 14;
    static constexpr int kMenuNewMultisample = 20004;
    static constexpr int kMenuNewWaveform = 20005;

    struct SColours
    {
        const SSkinColor* graphLine = nullptr;
        const SSkinColor* graphFill = nullptr;
        float graphLineWidth = 1.0f;
    };

    CWaveformDropdown2(const VSTGUI::CRect& rect, CBaseEditor* editor, CParameter** parameters, int count,
                       CComplexMidiSynthPreset* preset, CChunkInstance* node, CSkinStyleImpl* textStyle,
                       int32_t horizontalAlignment, bool hiRes, int margin, const SSkinColor* modulatorColor,
                       const SWaveChooserIcons& icons, int32_t arrowPadding, int32_t arrowSpacing,
                       const SColours& colours, const char* tooltipTitle, const char* tooltipText, const char* name);
    CWaveformDropdown2(const CWaveformDropdown2& other);
    ~CWaveformDropdown2() override;

    bool isTypeOf(VSTGUI::IdStringPtr className) const override;
    VSTGUI::CView* newCopy() const override { return new CWaveformDropdown2(*this); }
    void Init() override;
    void beforeDelete() override;
    void setValue(float value) override;
    bool OnMidiEvent(int type, int channel, int key, int velocity, int layer, int eventValue, int stepValue,
                     double time) override;
    void DrawOverlay(VSTGUI::CDrawContext* context) override;
    bool onDrop(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragEnter(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;
    void onDragLeave(VSTGUI::IDataPackage* drag, const VSTGUI::CPoint& where) override;

    // CWaveChooser
    void GetWaveName(char* out, int size) const override;
    CParameter* GetWaveParameter() const override { return GetParameterAt(kWave); }
    void OnIconClicked(EIcon icon, const VSTGUI::CPoint& where) override;
    bool StepWave(int step) override;
    void DrawWave(VSTGUI::CDrawContext* context, const VSTGUI::CRect& graph) override;
    void DrawIdleLabel(VSTGUI::CDrawContext* context) override;

    // CTaskManagerListener
    void OnTasksEnded() override;

    // The central change: type 7 with an index whose samples are not all loaded waits for a
    // "LoadSfz" batch; otherwise one command sets the wave at once.
    void SetWave(int index, int type);
    // Draws a random entry of the kind the current type asks for; false when the list has none.
    bool ChooseRandom();
    // The menu entry of the new icon (kMenuNewWaveform or kMenuNewMultisample).
    void OnNewMenu(int id);
    // Imports a dropped file as a drop on the chooser does; false when it was not taken.
    bool ImportFile(const char* path);

    int GetWaveType() const;
    int GetWaveIndex() const;
    // The family list's position of the current wave (0 when none matches); -1 on an empty list.
    int CurrentListPosition() const;
    // One 2048-sample cycle of the current (or modulated) values; false when there is none.
    bool RenderCycle(float* out, bool modulated) const;
    // The column envelope of the last drawing (minimum and maximum per column).
    const std::vector<float>& GetEnvelope() const { return m_envelope; }
    bool HasPendingLoad() const { return m_pendingType >= 0; }
    const std::string& GetPendingBatch() const { return m_pendingBatch; }

private:
    CWaveTableManager* Library() const;
    CMasterEditor* Root() const;
    void StartBatch(const char* name, const char* title, const std::vector<CAsyncTask*>& tasks);
    // Scans the folders (the user allowed) and loads the sfz file, as one batch.
    void StartSfzImport(const std::string& file, const std::vector<std::string>& folders);
    void StopListening();
    void ApplyCommand(CBaseCommand* command, int type, int index);
    bool IsMultisampleType() const;
    void DrawSample(VSTGUI::CDrawContext* context, const VSTGUI::CRect& graph);

    SColours m_colours;
    std::vector<float> m_cycle;
    std::vector<float> m_envelope;
    int m_note = 0;
    int m_velocity = 127;
    bool m_noteReceived = false;
    // A "LoadSfz" or "ImportSfz" batch this chooser waits for.
    std::string m_pendingBatch;
    int m_pendingIndex = -1;
    int m_pendingType = -1;
    CSfzFile* m_pendingSfz = nullptr;
    std::string m_droppedPath;
    CWaveformInformationList* m_dropList = nullptr;
    bool m_listening = false;
    CTaskManager* m_manager = nullptr;
};

VSTGUI::CView* BuildWaveformDropdown(const SElementRecord& record);
