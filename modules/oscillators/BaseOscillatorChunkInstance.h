// Node base of every oscillator module: the shared parameters, the routing ports and the
// module mixin. Each oscillator kind appends its own parameters from index 23.
#pragma once
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/SynthModule.h"

template <class Owner>
struct SParameterRow;

class IParameterRenameRecord;
class CWaveformParameter;

// The key of source i of a per-source parameter: the letter, then 1 .. 9 ("h1", "w4"); the keys
// of the source arrays' table rows.
template <char Letter>
const char* SourceKey(int i, int)
{
    static const char kKeys[9][3] = {{Letter, '1', 0}, {Letter, '2', 0}, {Letter, '3', 0},
                                     {Letter, '4', 0}, {Letter, '5', 0}, {Letter, '6', 0},
                                     {Letter, '7', 0}, {Letter, '8', 0}, {Letter, '9', 0}};
    return kKeys[i];
}

class CBaseOscillatorChunkInstance : public CContainerChunkInstance, public CSynthModule
{
public:
    static constexpr int kBaseParameterCount = 23;

    CBaseOscillatorChunkInstance(CParameterChunk* description, int chunkType, CContainerChunkInstance* parent,
                                 const char* key, const char* name, const char* shortName, int layerIndex);
    ~CBaseOscillatorChunkInstance() override = default;

    int GetTypeFamily() const override { return CT_OSCILLATOR; }
    bool IsChunkType(int type) const override { return type == CT_OSCILLATOR || type == GetChunkType(); }
    void RegisterParameters() override;
    // Same type: the whole node; another oscillator type: every parameter of the same key and kind.
    // An oscillator of an earlier generation: the shared values, with their renames recorded.
    bool CopyFrom(CChunkInstance* other) override;
    // The older binary layout: 19 base parameters up to version 70, 23 from 71, then the subclass's.
    bool ReadFromStream(QVChunkDataParser* parser, int version, int mode, CMyStreamReader* reader) override;

    int GetNodeNumber() const { return m_nodeNumber; }

    // Positions of the shared parameters.
    enum EBaseParameter
    {
        kBypass = 0, kName, kPositionX, kPositionY, kFmInput, kFmMode, kAmInput, kAmMode, kOutput, kPivot,
        kKeytrack, kDriftAmount, kDriftRate, kCoarse, kFine, kVolume, kRandomPhase, kSync, kScale, kOctave,
        kSemitones, kHarmonicSwitch, kInterfaceSize,
    };
    // Typed access by position; only for positions that hold that kind.
    CModulateableParameter* GetModulateable(int index) const
    {
        return static_cast<CModulateableParameter*>(GetParameter(index));
    }
    CVintageParameter* GetVintage(int index) const { return static_cast<CVintageParameter*>(GetParameter(index)); }

    // The last note a runtime oscillator of this node started (for displays).
    void SetLastNote(int note, int velocity)
    {
        m_lastNote = note;
        m_lastVelocity = velocity;
    }
    int GetLastNote() const { return m_lastNote; }
    int GetLastVelocity() const { return m_lastVelocity; }

    // The oscillator-node interface: which parameter plays which role for a source index.
    virtual int GetShapeType(int) { return 0; }
    virtual int GetChordRatioIndex(int) { return 1; }
    virtual int GetUnisonCount() { return 0; }
    virtual CModulateableParameter* GetShapeAmountParameter(int) { return nullptr; }
    virtual CModulateableParameter* GetToneParameter(int) { return nullptr; }
    virtual CModulateableParameter* GetPhaseParameter(int) { return nullptr; }
    virtual CModulateableParameter* GetPanParameter(int) { return nullptr; }
    virtual CModulateableParameter* GetDetuneParameter(int) { return nullptr; }
    virtual CModulateableParameter* GetSourceLevelParameter(int) { return nullptr; }
    virtual CModulateableParameter* GetToneSpreadParameter() { return nullptr; }
    virtual CModulateableParameter* GetPhaseSpreadParameter() { return nullptr; }
    virtual CModulateableParameter* GetPanSpreadParameter() { return nullptr; }
    virtual CModulateableParameter* GetDetuneSpreadParameter() { return nullptr; }
    virtual CModulateableParameter* GetDetuneCurveParameter() { return nullptr; }
    virtual CModulateableParameter* GetMixParameter() { return nullptr; }
    virtual CModulateableParameter* GetPanCurveParameter() { return nullptr; }
    virtual CModulateableParameter* GetMixCurveParameter() { return nullptr; }

protected:
    // The import of an earlier-generation oscillator: the shared values (pending, renames recorded
    // where the legacy node's importer is found) and the shared close; false for anything else.
    bool ImportEarlierGeneration(CChunkInstance* legacy);
    // Octave 0, no semitones or harmonic, and the older interface size.
    void FinishEarlierGenerationImport();
    // The importer that records the renames of this legacy node (by its generation), or null.
    static IParameterRenameRecord* FindImporter(CChunkInstance* legacy);
    // The legacy node's pending value under the key; 0 when it has none.
    static int32_t LegacyPending(CChunkInstance* legacy, const char* key);
    // Takes the legacy parameter of the key over: its value (unless told not to) and, with an
    // importer, its routings and automation. Nothing when the legacy node lacks the key.
    static void CarryOver(IParameterRenameRecord* importer, CChunkInstance* legacy, const char* key, CParameter* to,
                          bool copyValue = true);
    // A legacy waveform parameter's resource, held by the pending half with a reference of its own
    // (the legacy tree drops its own with the tree); its value comes along when asked.
    static void TakeWaveform(CChunkInstance* legacy, const char* key, CWaveformParameter* to, bool withValue);

    // Presets older than version 71 kept a source's shape amount in its phase cell for pulse
    // waves and shaped types: it moves to the shape cell (recorded for the layer import), and the
    // key-follow switch becomes off or full.
    void UpgradeSourceShapes(int version, int count, const CParameter* types, const CParameter* shapes,
                             CModulateableParameter* phases, CModulateableParameter* targets);
    CParameter m_bp;
    CStringParameter m_name;
    CParameter m_px, m_py;
    CModulePortParameter m_in1;
    CParameter m_fo;
    CModulePortParameter m_in2;
    CParameter m_vt;
    CModulePortParameter m_out;
    CModulateableParameter m_pb, m_pt, m_dr, m_ds, m_ct;
    CVintageParameter m_ft, m_vl;
    CModulateableParameter m_rf;
    CParameter m_sn, m_pq;
    CModulateableParameter m_oc, m_sm;
    CParameter m_st, m_ui;
    int m_nodeNumber = 100;
    int m_lastNote = 60;
    int m_lastVelocity = 127;

private:
    static const SParameterRow<CBaseOscillatorChunkInstance> kParameterRows[];
};

// Legacy ratio value to a harmonic (switch 128) or semitone (switch 0) ratio and its
// parameter value 0 ... 16252.
void ConvertLegacyRatio(int32_t value, int32_t* ratio, int32_t* harmonicSwitch);
