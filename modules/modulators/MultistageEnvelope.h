// The multi-stage envelope: a node of up to 32 breakpoints with a loop section, a sustain
// point and a release part, and its per-voice (or layer-wide) generator.
#pragma once
#include <cstdint>

#include "dsp/DriftGenerator.h"
#include "engine/MIDISynth.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ModulationSource.h"
#include "presettree/ParameterKinds.h"

// A declaration is enough in this header because kParameterRows is only declared below; the place
// that defines the table needs the complete SParameterRow.
template <class Owner>
struct SParameterRow;

class CMultistageEnvelopeChunkInstance : public CModulationSourceChunkInstance
{
public:
    // Sizes both point arrays and the point range of the enum, so a change here also moves kLl,
    // kInterface and kParameterCount.
    static constexpr int kPointCount = 32;

    CMultistageEnvelopeChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                     const char* name, const char* shortName = nullptr, int layerIndex = 0,
                                     int flags = 0);
    ~CMultistageEnvelopeChunkInstance() override = default;

    enum
    {
        kInitialLevel = 0, kKeyScale, kAv, kLv, kTempoSync, kAmount, kDrift, kQuantize, kBipolar, kRetrigger,
        kStage, kLength, kLoops, kLoopStart, kLoopEnd, kTrigger, kLag, kBypass, kName, kLastPoint,
        kFirstPoint,  // then length, level, curve of each point
        // Three indexes per point put the length of point i at 20 + 3 * i: point 5 uses 35, 36 and
        // 37, and point 31 ends at 115. This constant therefore comes out as 116.
        kLl = kFirstPoint + 3 * kPointCount,
        kInterface,
        kParameterCount
    };

    void RegisterParameters() override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;

    CParameter* GetPlain(int index) const { return GetParameter(index); }
    CModulateableParameter* GetModulateable(int index) const { return m_modulateable[index]; }
    // Length, level and curve of a point, the point clamped to 0-31.
    CParameter* GetPointLength(int i) const { return m_points[Clamp(i)][0]; }
    CParameter* GetPointLevel(int i) const { return m_points[Clamp(i)][1]; }
    CParameter* GetPointCurve(int i) const { return m_points[Clamp(i)][2]; }

private:
    // Keeps the point accessors inside m_points whatever index a caller passes: -1 reads point 0
    // and 32 reads point 31.
    static int Clamp(int i) { return i < 0 ? 0 : (i >= kPointCount ? kPointCount - 1 : i); }
    TModulateableIndex<kParameterCount> m_modulateable;
    // The accessors read these pointers, not m_pointParameters, and return null for an entry that
    // has not been set yet.
    CParameter* m_points[kPointCount][3] = {};
    CParameter m_il, m_ks, m_av, m_lv, m_sb;
    CModulateableParameter m_ea, m_dr, m_bd;
    CParameter m_bp, m_ri, m_st;
    CModulateableParameter m_el;
    CParameter m_nl, m_ls, m_le, m_tr;
    CModulateableParameter m_lg;
    CParameter m_by;
    CStringParameter m_name;
    CParameter m_ns;
    // These objects are stored in the node itself, so a pointer to one of them is valid only as
    // long as the node lives.
    CParameter m_pointParameters[kPointCount][3];
    CParameter m_ll, m_ui;
    static const SParameterRow<CMultistageEnvelopeChunkInstance> kParameterRows[];
};

class CMultistageEnvelopeGenerator : public CMIDISynth, public CModulationSource
{
public:
    CMultistageEnvelopeGenerator(CMultistageEnvelopeChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                 IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);

    void NoteOn(int16_t note, int16_t velocity) override;
    void NoteOff(int16_t velocity) override;
    bool IsIdle() override { return m_finished != 0; }
    void Stop(bool hard) override;
    void SelectRenderCallbacks() override {}
    void GetRange(float* minimum, float* maximum) const override;

    void RenderBlock();
    // Static and taking the base type, so it can be stored as a plain function pointer and called
    // without knowing the generator's class.
    static void Render(CMIDISynth* module);

    int32_t GetStage() const { return m_stage; }
    float GetElapsed() const { return m_elapsed; }
    double GetLevel() const { return m_level; }
    int32_t GetEndStage() const { return m_endStage; }
    // An index other than 0 or 1 gives 0 instead of reading past the array.
    float GetDisplayValue(int i) const { return (i >= 0 && i < 2) ? m_display[i] : 0.0f; }
    // Samples of point s's segment at the internal rate, at least 1.
    float GetSegmentLength(int s, float e) const;
    float LengthScale() const;

private:
    SourceValueTable Sources() const;
    int32_t BlockSize() const;
    float PointLevel(int s) const;
    void SetUpLoops();
    void RunOutputStage();
    void FinishEnd(float l0);

    // A plain pointer with no destructor declared here to release it; the node must stay alive
    // while the generator uses it.
    CMultistageEnvelopeChunkInstance* m_envNode;
    int32_t m_stage = 0;
    float m_elapsed = 0.0f;
    // The sustain stage starts at -1, which is no point index, and the end stage at 1, one past
    // the initial m_stage of 0.
    int32_t m_loopStart = 0, m_loopEnd = 0, m_loopsLeft = 0, m_endStage = 1, m_sustainStage = -1, m_loopMode = 0;
    uint8_t m_noLoop = 0;
    double m_level = 0.0;
    float m_startLevel = 0.0f, m_releaseLevel = 0.0f;
    float m_smoothedOutput = 0.0f, m_lagCoefficient = 0.0f, m_lagBlocks = 0.0f;
    // IsIdle reports m_finished, so with this initial 0 the generator counts as busy until the
    // flag is set.
    uint8_t m_finished = 0, m_mono = 0, m_legatoFull = 0, m_tempoSync = 0, m_fromIdle = 1;
    float m_driftScale = 0.1f;
    CDriftGenerator m_drift;
    float m_display[2] = {1.0f, 0.0f};
    // Mutable so that const functions such as GetRange are able to update them.
    mutable float m_rangeMinimum = 0.0f, m_rangeMaximum = 1.0f;
    struct
    {
        float level = 0.0f, releaseLevel = 0.0f, elapsed = 0.0f;
        int32_t stage = 0;
    } m_snapshot;
};

// The arguments include neither the sample rate nor the engine that the constructor takes, so this
// function has to obtain both itself.
CMultistageEnvelopeGenerator* CreateMultistageEnvelopeGenerator(CChunkInstance* node, IRenderContext* context,
                                                                CMidiLayer* layer, CComplexMidiSynth* voice);
void RegisterMultistageEnvelopeCreators();
