// The virtual-analog filter: four bilinear one-pole stages with feedback from the fourth, a
// five-tap mixer for every response and slope, three analog models, and the dual configuration
// of two such cascades from parallel to serial.
#pragma once
#include "engine/ComplexMidiSynth.h"
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"
#include "modules/filters/VAnalogFilterKernels.h"

template <class Owner>
struct SParameterRow;

class CVAnalogFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    enum
    {
        kType = 14,
        kCutoff2,
        kBalance,
        kRouting,
        kBoost,
        kSlope1,
        kSlope2,
        kMorph1,
        kMorph2,
        kMode,
        kPanelFirst,  // pf pr ps pd pm: stored, not rendered
    };
    static constexpr int kDualType = 8;

    CVAnalogFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;
    bool CopyFrom(CChunkInstance* other) override;
    int GetFilterType() const override { return m_ft.GetIntValue(); }
    int GetFilterMode() const override { return m_am.GetIntValue(); }

    CModulateableParameter* GetCutoff2Parameter() { return &m_c2; }
    CModulateableParameter* GetBalanceParameter() { return &m_fm; }
    CModulateableParameter* GetRoutingParameter() { return &m_fp; }
    CParameter* GetBoostParameter() { return &m_bo; }
    CModulateableParameter* GetSlope1Parameter() { return &m_s1; }
    CModulateableParameter* GetSlope2Parameter() { return &m_s2; }
    CModulateableParameter* GetMorph1Parameter() { return &m_t1; }
    CModulateableParameter* GetMorph2Parameter() { return &m_t2; }

private:
    CParameter m_ft;
    CModulateableParameter m_c2, m_fm, m_fp;
    CParameter m_bo;
    CModulateableParameter m_s1, m_s2, m_t1, m_t2;
    CParameter m_am;
    CParameter m_pf, m_pr, m_ps, m_pd, m_pm;
    static const SParameterRow<CVAnalogFilterChunkInstance> kParameterRows[];
};

class CVAnalogFilter : public CBaseFilter, public IVoiceLaneModule
{
public:
    enum
    {
        kPreviousMixer1 = 2,  // five cells
        kPreviousMixer2 = 7,  // five cells
        kPreviousCutoff2 = 12,
    };

    CVAnalogFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                   CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CVAnalogFilter() override;

    void SelectRenderCallbacks() override;
    float GetSecondCutoffPosition();

    // Fills the loop's block description and stores the block's targets; false without the
    // synth instance's tables or a virtual-analog node.
    bool PrepareBlock(SVaBlock& block);
    // Takes the states a loop left in the block.
    void StoreStates(const SVaBlock& block);

    PFNRunGroup ParkBlock(float* in, float* out) override;
    void FinishParkedBlock() override;

    static void RenderInputSaturationReplace(CMIDISynth* module);
    static void RenderInputSaturationAdd(CMIDISynth* module);
    static void RenderStageClipReplace(CMIDISynth* module);
    static void RenderStageClipAdd(CMIDISynth* module);
    static void RenderStageSaturationReplace(CMIDISynth* module);
    static void RenderStageSaturationAdd(CMIDISynth* module);
    static void RenderDualInputSaturationReplace(CMIDISynth* module);
    static void RenderDualInputSaturationAdd(CMIDISynth* module);
    static void RenderDualStageClipReplace(CMIDISynth* module);
    static void RenderDualStageClipAdd(CMIDISynth* module);

protected:
    void ClearState() override;

private:
    template <class Model, bool Dual, bool Add>
    static void Render(CMIDISynth* module);
    // The mixer's start and step for the block from its target and its cells.
    void RampMixer(SVaBlock& b, int filter, const float* target, int cell, float scale);
    // The voice-group loop of a render entry (EVaLaneLoop), or -1 for one that renders at once
    // (silence for a model outside the list).
    static int LaneLoopOf(PFNModuleRender entry);
    template <int Loop>
    static void RunParkedGroup(IVoiceLaneModule* const* modules, int count);

    CVAnalogFilterChunkInstance* m_vaNode;  // null when the node is of another kind
    // Block set-up values kept while their parameters (and the drive's shape) do not move.
    TDerivedParameterValue<int32_t> m_resonanceValue;
    SDerivedParameterValue m_driveValue, m_pregainValue;
    int m_driveShape = -1;
    SVaCascade m_cascade[2][2];
    float m_lastMix[2] = {};
    float m_lastInput[2] = {};
    // The loop parked by ParkBlock, reading and writing the layer's staging.
    SVaBlock m_parked;
    uint8_t m_parkedAdd = 0;
};
