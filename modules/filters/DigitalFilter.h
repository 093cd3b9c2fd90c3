// The per-voice digital filter: bilinear-transform second-order sections (one for 12 dB, two in
// series for 24 dB) of nine types, a drive gain, a peak limiter and the output gain. One loop
// template over small policies (response, sections, precision, shelving, add) renders them all.
#pragma once
#include <cstdint>

#include "modules/filters/BaseFilter.h"

class CDigitalFilterChunkInstance;

// State of one channel: section delays, section 1's output of the previous frame (24 dB) and the
// scaled input of the previous frame (24 dB shelving).
struct SDigitalChannelState
{
    float w[2][2] = {};
    float section1 = 0.0f;
    float previousInput = 0.0f;
};

// One block's set-up of the digital filter loop.
struct SDigitalBlock
{
    const float* in = nullptr;
    float* out = nullptr;
    int frames = 0;
    const float* tanTable = nullptr;
    float position = 0.0f;      // p0
    float positionStep = 0.0f;  // per frame pair after the first group
    float q = 0.5f;             // section quality
    float sigma = 0.1f;         // input scale
    float drive = 1.0f;
    float gain = 1.0f, gainStep = 0.0f;
    float threshold = 1.0f, attack = 0.0f, decay = 0.0f;
    float denormalOffset = 0.0f;  // band-reject only
    // Morph and dual types: response row and fraction of each filter (rows 0 low-, 1 band-,
    // 2 high-pass).
    int row = 0, row2 = 0;
    float fraction = 0.0f, fraction2 = 0.0f;
    // Dual type: the second filter's cutoff ramp, routing and the two filters' weights.
    float position2 = 0.0f, positionStep2 = 0.0f;
    float routing = 0.0f, weight1 = 1.0f, weight2 = 1.0f;
    SDigitalChannelState* channels = nullptr;
    float* envelope = nullptr;
};

// The section coefficients at a cutoff position: quality q, prewarped tan table.
struct SDigitalCoefficients
{
    float beta, c1, c2, b0, b1, b2;
};
enum EDigitalResponse : int
{
    kDigitalLowPass = 0,
    kDigitalHighPass = 1,
    kDigitalBandPass = 2,
    kDigitalBandReject = 3,
    kDigitalMorph = 4,
};
SDigitalCoefficients ComputeDigitalCoefficients(int response, const float* tanTable, float position, float q);
// The morphing section: the recursion and the output gains of its three rows.
struct SMorphCoefficients
{
    float c1, c2, beta[3];
};
SMorphCoefficients ComputeMorphCoefficients(const float* tanTable, float position, float q);
// Row index and fraction of a morph position m (0..1).
void ComputeMorphWeights(float m, int& row, float& fraction);

class CDigitalFilter : public CBaseFilter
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

    CDigitalFilterChunkInstance* m_digitalNode;
    SDigitalChannelState m_channels[2];
    float m_envelope = 0.0f;
    uint32_t m_noise = 0x2545F491u;
    const void* m_timeConstantSource = nullptr;
    float m_timeConstants[128] = {};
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
