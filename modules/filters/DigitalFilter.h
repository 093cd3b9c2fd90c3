// The per-voice digital filter: bilinear-transform second-order sections (one for 12 dB, two in
// series for 24 dB) of nine types, a drive gain, a peak limiter and the output gain. One loop
// template over small policies (response, sections, precision, shelving, add) renders them all.
#pragma once
#include <cstdint>

#include "engine/ComplexMidiSynth.h"
#include "modules/filters/BaseFilter.h"
#include "modules/filters/DigitalFilterBlock.h"

class CDigitalFilterChunkInstance;

SDigitalCoefficients ComputeDigitalCoefficients(int response, const float* tanTable, float position, float q);
// The morphing section: the recursion and the output gains of its three rows.
struct SMorphCoefficients
{
    float c1, c2, beta[3];
};
SMorphCoefficients ComputeMorphCoefficients(const float* tanTable, float position, float q);
// Row index and fraction of a morph position m (0..1).
void ComputeMorphWeights(float m, int& row, float& fraction);

class CDigitalFilter : public CBaseFilter, public IVoiceLaneModule
{
public:
    CDigitalFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                   CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CDigitalFilter() override;

    void SelectRenderCallbacks() override;

    // Fills the block set-up of a fixed-type routine and stores the block's targets; false when
    // the synth instance's tables are missing.
    bool PrepareBlock(SDigitalBlock& b, int response, bool twoSections, bool shelving);
    // The morph (response kDigitalMorph) and dual set-ups on top of PrepareBlock.
    bool PrepareDualBlock(SDigitalBlock& b);
    // The second filter's cutoff position: c2 without vintage offset, key tracked as cf.
    float GetSecondCutoffPosition();
    SDigitalChannelState* GetChannelStates() { return m_channels; }
    float GetEnvelope() const { return m_envelope; }
    bool HasRenderPair() const { return m_renderReplace != nullptr; }

    PFNRunGroup ParkBlock(float* in, float* out) override;
    void FinishParkedBlock() override;

    // Limiter steps of the 24 dB routines ("Filter Limiter Attack" and "Filter Limiter Decay").
    static constexpr int kLimiterAttackStep = 0;
    // The dual type's second cutoff ramp cell.
    static constexpr int kPreviousSecondCutoff = 2;
    static constexpr int kLimiterDecayStep = 64;

protected:
    void ClearState() override;

private:
    template <int Response, bool TwoSections, bool Shelving, bool Add>
    static void RenderEntry(CMIDISynth* module);
    template <bool Add>
    static void RenderDualEntry(CMIDISynth* module);
    void UpdateTimeConstants();

    template <int Loop>
    static void RunParkedGroup(IVoiceLaneModule* const* modules, int count);
    // The one-voice loop of a voice-group loop index.
    static void RunOneDigitalBlock(SDigitalBlock& b, int loop, bool add);

    CDigitalFilterChunkInstance* m_digitalNode;
    // Block set-up values kept while their parameters do not move.
    TDerivedParameterValue<int32_t> m_resonanceValue;
    SDerivedParameterValue m_driveValue, m_gainValue;
    SDigitalChannelState m_channels[2];
    float m_envelope = 0.0f;
    uint32_t m_noise = 0x2545F491u;
    const void* m_timeConstantSource = nullptr;
    float m_timeConstants[128] = {};
    // The installed pair whose voice-group loop is m_laneLoop (-1: none), and the parked block.
    PFNModuleRender m_laneReplace = nullptr, m_laneAdd = nullptr;
    int m_laneLoop = -1;
    SDigitalBlock m_parked;
    uint8_t m_parkedAdd = 0;
};

// The sample loop; exposed for the tests.
template <int Response, bool TwoSections, bool Shelving, bool Add>
void RenderDigitalBlock(SDigitalBlock& b);

template <bool Add>
void RenderDigitalDualBlock(SDigitalBlock& b);

// Reads a 128-step table of values at a parameter value 0..16256 (linear between steps).
float ReadStepTable(const float* values, int32_t v);
// The resonance compensation 1 / (1 + 5k / 127) of step k.
const float* GetDigitalCompensationTable();
