// The four-band EQ: a low shelf, two peaking bands and a high shelf whose gains act on the square
// of the gain-table value (about +-24 dB), behind an optional Butterworth high-pass and low-pass of
// 12, 24 or 36 dB per octave. Coefficients are designed once a block and ramped across it.
#pragma once
#include <cstdint>
#include <vector>

#include "modules/effects/Effect.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CEQChunkInstance : public CChunkInstance
{
public:
    enum
    {
        kBypass,
        kHighPassOn,
        kHighPassSlope,
        kHighPassCutoff,
        kLowType,
        kLowFrequency,
        kLowGain,
        kPeak2Frequency,
        kPeak2Gain,
        kPeak2Resonance,
        kPeak3Frequency,
        kPeak3Gain,
        kPeak3Resonance,
        kHighType,
        kHighFrequency,
        kHighGain,
        kLowPassOn,
        kLowPassSlope,
        kLowPassCutoff,
        kInterface,
        kParameterCount,
    };

    CEQChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key, const char* name,
                     const char* shortName = nullptr, int layerIndex = 0, int obsoleteFrom = 0);
    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;

    CParameter& HighPassOn() { return m_0t; }
    CParameter& HighPassSlope() { return m_0s; }
    CModulateableParameter& HighPassCutoff() { return m_0f; }
    CModulateableParameter& LowFrequency() { return m_1f; }
    CModulateableParameter& LowGain() { return m_1g; }
    CModulateableParameter& PeakFrequency(int band) { return band == 2 ? m_2f : m_3f; }
    CModulateableParameter& PeakGain(int band) { return band == 2 ? m_2g : m_3g; }
    CModulateableParameter& PeakResonance(int band) { return band == 2 ? m_2r : m_3r; }
    CModulateableParameter& HighFrequency() { return m_4f; }
    CModulateableParameter& HighGain() { return m_4g; }
    CParameter& LowPassOn() { return m_5t; }
    CParameter& LowPassSlope() { return m_5s; }
    CModulateableParameter& LowPassCutoff() { return m_5f; }

private:
    CParameter m_bp, m_0t, m_0s;
    CModulateableParameter m_0f;
    CParameter m_1t;
    CModulateableParameter m_1f, m_1g, m_2f, m_2g, m_2r, m_3f, m_3g, m_3r;
    CParameter m_4t;
    CModulateableParameter m_4f, m_4g;
    CParameter m_5t, m_5s;
    CModulateableParameter m_5f;
    CParameter m_ui;
    static const SParameterRow<CEQChunkInstance> kParameterRows[];
};

// The ten section coefficients of one block.
struct SEQ4Coefficients
{
    float k1 = 0.0f, p1 = 0.0f;           // low shelf
    float a2 = 0.0f, b2 = 0.0f, k2 = 0.0f;  // peak 2
    float a3 = 0.0f, b3 = 0.0f, k3 = 0.0f;  // peak 3
    float k4 = 0.0f, p4 = 0.0f;           // high shelf
};

// One block's reading of the node.
struct SEQ4Block
{
    bool highPass = false, lowPass = false;
    int highPassOrder = 1, lowPassOrder = 1;  // sections, 1..3
    float highPassCutoff = 0.0f, lowPassCutoff = 0.0f;
    SEQ4Coefficients target;
};

// Designs the sections from the band values (cutoff indexes, gain-table values and peak qualities).
SEQ4Coefficients DesignEQ4Sections(const float* tangents, const float f[4], const float g[4], float q2, float q3);

struct SEQ4SectionState
{
    float low = 0.0f;
    float m2[2] = {}, m3[2] = {};  // previous and the one before
    float high = 0.0f;
};

// The four bands over a block, both channels at once; coefficients start at start and move by
// step after each frame.
void RunEQ4Sections(const float start[10], const float step[10], const float* inL, const float* inR, float* outL,
                    float* outR, const float* noise, int frames, SEQ4SectionState& left, SEQ4SectionState& right);

// A steady Butterworth band limit of 1 to 3 sections (0: off), as the band-limit kernels design
// it from the tangent at a cutoff position.
struct SEQ4BandLimit
{
    int sections = 0;
    float b0[3] = {}, b1[3] = {}, b2[3] = {}, c1[3] = {}, c2[3] = {};
};
SEQ4BandLimit DesignEQ4BandLimit(bool highPass, int sections, float position, const float* tangents);

// The high-pass, the low-pass and the four sections in one pass over the frames (a multiple of
// four), both channels side by side: the same values, frame for frame, as the band-limit kernels
// followed by RunEQ4Sections. ramp false: every step is zero.
void RunEQ4Chain(const SEQ4BandLimit& highPass, const SEQ4BandLimit& lowPass, const float start[10],
                 const float step[10], bool ramp, const float* inL, const float* inR, float* outL, float* outR,
                 const float* noise, int frames, double highPassState[6][4], float lowPassState[6][4],
                 SEQ4SectionState& left, SEQ4SectionState& right);

class CEQ4Effect : public CEffect
{
public:
    static constexpr int kMaxFrames = 2048;

    CEQ4Effect(CChunkObject* owner, const char* key, const char* name);

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    void ResetState(bool clearBuffers) override;

    SEQ4Block ReadBlock();

private:
    // What the last block's sections were designed from, and the design.
    struct SDesignInputs
    {
        float f[4], g[4], q2, q3;
        int32_t rate;  // the table's rate, should a new table take a freed one's place
        const float* tangents;
    };
    SDesignInputs m_designedFrom{};
    SEQ4Coefficients m_designed;
    bool m_designValid = false;
    // A steady band limit's design and what it was made from.
    struct SBandLimitDesign
    {
        SEQ4BandLimit limit;
        int order = 0;
        float position = 0.0f;
        int32_t rate = 0;
        const float* tangents = nullptr;
        bool valid = false;
    };
    const SEQ4BandLimit& DesignBandLimit(SBandLimitDesign& design, bool highPass, int order, float position,
                                         const float* tangents);
    SBandLimitDesign m_highPassDesign, m_lowPassDesign;

    CEQChunkInstance* m_node = nullptr;
    // Outputs of the band-limit stage: the high-pass writes A, a low-pass after it writes B, so the
    // caller's input (another layer's side-chain) is never written.
    std::vector<float> m_tempA[2], m_tempB[2];
    bool m_firstBlock = true;
    float m_previousHighPass = -1.0f, m_previousLowPass = -1.0f;
    SEQ4Coefficients m_previous;
    SEQ4SectionState m_sections[2];
    double m_highPassState[6][4] = {};
    float m_lowPassState[6][4] = {};
};
