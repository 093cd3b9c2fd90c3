// Undoable changes of single-cycle waveforms and of what a module's waveform parameter points at:
// a library waveform, multisample or wavetable, a new one, or a library sample as a one-sample
// map ("Set waveform", "Set multisample"), and the waveform editor's gesture commands for a drawn
// wave and for the spectral filter.
#pragma once
#include <cstdint>
#include <vector>

#include "gui/framework/CommandHistory.h"
#include "waves/Line.h"

class CChunkInstance;
class CParameter;
class CResourceObject;
class CSfzFile;
class CWaveformParameter;
class IWaveformEditor;

class CWaveformUpdateCommand : public CBaseCommand
{
public:
    static constexpr int32_t kTypeSingleCycle = 6;
    static constexpr int32_t kTypeMultisample = 7;
    static constexpr int32_t kTypeWavetable = 8;
    static constexpr int32_t kTypeSample = 9;
    static constexpr int32_t kDefaultRootKey = 48;

    // "Set waveform": type 6, 7 or 8 with a library index (below 0: a new one), 9 with a
    // library sample's index, or 0 to 5 with the basic shape's or the noise type's index. An index outside the library leaves the command without a
    // resource: it fails and changes nothing.
    CWaveformUpdateCommand(CWaveformParameter* parameter, int32_t newType, int32_t libraryIndex);
    // "Set multisample": the map (whose reference the command takes over) under a library index.
    CWaveformUpdateCommand(CWaveformParameter* parameter, int32_t libraryIndex, CSfzFile* multisample);
    ~CWaveformUpdateCommand() override;

    bool Execute() override;
    bool Undo() override;

    CResourceObject* GetOldResource() const { return m_oldResource; }
    CResourceObject* GetNewResource() const { return m_newResource; }
    int32_t GetNewType() const { return m_newType; }

private:
    void ReadOldState();
    void HoldUnlisted(CResourceObject* resource);
    bool Apply(CResourceObject* resource, int32_t index, int32_t type, bool given, const int32_t* value);

    CWaveformParameter* m_parameter;
    CChunkInstance* m_owner = nullptr;  // one reference: the parameter lives as long as its node
    CParameter* m_typeParameter = nullptr;
    CResourceObject* m_oldResource = nullptr;
    CResourceObject* m_newResource = nullptr;
    CSfzFile* m_givenMultisample = nullptr;
    int32_t m_oldIndex = -1;
    int32_t m_oldType = -1;
    int32_t m_oldValue = 0;
    int32_t m_newIndex = -1;
    int32_t m_newType = -1;
    bool m_builtIn = false;
    std::vector<CResourceObject*> m_held;
};

class CWaveformDataUpdateCommand : public CBaseCommand
{
public:
    CWaveformDataUpdateCommand(IWaveformEditor* dialog, int32_t displayType);
    void CaptureAfter();
    bool Execute() override;
    bool Undo() override;

private:
    struct SState
    {
        int32_t shapeType = 0;
        int32_t lineMode = 0;
        std::vector<float> samples;
        std::vector<SLinePoint> points;
    };
    void Capture(SState& state);
    void Apply(const SState& state);

    IWaveformEditor* m_dialog;
    SState m_before;
    SState m_after;
};

class CWaveformFilterUpdateCommand : public CBaseCommand
{
public:
    CWaveformFilterUpdateCommand(IWaveformEditor* dialog, int32_t displayType);
    void CaptureAfter();
    bool Execute() override;
    bool Undo() override;

private:
    struct SState
    {
        int32_t filterMode = 0;
        int32_t lineMode = 0;
        float amount = 0.0f;
        float shift = 0.0f;
        float gain = 0.0f;
        float balance = 0.0f;
        bool bypass = false;
        std::vector<SLinePoint> points;
        std::vector<float> curve;
    };
    void Capture(SState& state);
    void Apply(const SState& state);

    IWaveformEditor* m_dialog;
    SState m_before;
    SState m_after;
};
