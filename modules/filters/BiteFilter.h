// The per-voice bite filter: a saturating Sallen-Key two-pole built from three zero-delay one-pole
// stages with the feedback solved instantly, low- or high-pass, with a cubic or tanh saturator.
// One loop template over small policies (response, saturator, add) renders the four routines.
#pragma once
#include <cstdint>

#include "modules/filters/BaseFilter.h"

class CBiteFilterChunkInstance;

// One block's set-up of the bite filter loop; states hold s1, s2, s3 per channel.
struct SBiteBlock
{
    const float* in = nullptr;
    float* out = nullptr;
    int frames = 0;
    const float* zdfGain = nullptr;
    const float* onePole = nullptr;
    const float* highPitch = nullptr;
    const float* feedbackScale = nullptr;
    const float* tanhTable = nullptr;
    int32_t position = 0;      // fine cutoff position U_0 (1/512 grid steps)
    int32_t positionStep = 0;  // per frame
    float inputGain = 0.1f;    // pi
    float saturatorIn = 1.0f;  // Sigma
    float saturatorOut = 1.0f; // gamma
    float resonance = 0.0f;    // R', up to the limit
    float excess = 0.0f;       // X, above it
    float gain = 10.0f, gainStep = 0.0f;  // 10 x the ramped output gain
    float state[2][3] = {};
};

enum EBiteSaturator : int
{
    kBiteLowCubic = 0,
    kBiteHighCubic = 1,
    kBiteTanh = 2,
};

template <bool HighPass, int Saturator, bool Add>
void RenderBiteBlock(SBiteBlock& b);

class CBiteFilter : public CBaseFilter
{
public:
    CBiteFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CBiteFilter() override;

    void SelectRenderCallbacks() override;
    // Fills the block set-up and stores the block's targets; false without the instance's tables.
    bool PrepareBlock(SBiteBlock& b);
    const float* GetStates() const { return &m_states[0][0]; }

protected:
    void ClearState() override;

private:
    template <bool HighPass, int Saturator, bool Add>
    static void RenderEntry(CMIDISynth* module);

    CBiteFilterChunkInstance* m_biteNode;
    float m_states[2][3] = {};
};
