// The per-voice state-variable filter: a two-pole zero-delay state-variable filter per channel
// with a saturating band-pass integrator and an output saturator.
#pragma once
#include "engine/ComplexMidiSynth.h"
#include "modules/filters/BaseFilter.h"
#include "modules/filters/StateVariableFilterKernels.h"

class CStateVariableFilterChunkInstance;

class CStateVariableFilter : public CBaseFilter, public IVoiceLaneModule
{
public:
    CStateVariableFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                         IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CStateVariableFilter() override;

    void SelectRenderCallbacks() override;

    // Fills the loop's block description for n frames and stores the block's targets; false
    // when the tables of the synth instance are missing.
    bool PrepareBlock(SSvfBlock& block);
    const float* GetStates() const { return m_states; }
    void SetStates(const float states[4])
    {
        for (int i = 0; i < 4; ++i)
            m_states[i] = states[i];
    }
    bool HasRenderPair() const { return m_renderReplace != nullptr; }

    PFNRunGroup ParkBlock(float* in, float* out) override;
    void FinishParkedBlock() override;

    static void RenderCubicReplace(CMIDISynth* module);
    static void RenderCubicAdd(CMIDISynth* module);
    static void RenderTableReplace(CMIDISynth* module);
    static void RenderTableAdd(CMIDISynth* module);

protected:
    void ClearState() override;

private:
    template <class Saturation, class Output, bool Add>
    static void RenderEntry(CMIDISynth* module);

    template <bool Table>
    static void RunParkedGroup(IVoiceLaneModule* const* modules, int count);

    CStateVariableFilterChunkInstance* m_svfNode;  // null when the node is of another kind
    // Block set-up values kept while their parameters do not move.
    SDerivedParameterValue m_pregainValue, m_driveValue, m_blendValue;
    float m_states[4] = {};
    // The loop parked by ParkBlock, reading and writing the layer's staging.
    SSvfBlock m_parked;
    uint8_t m_parkedAdd = 0;
};
