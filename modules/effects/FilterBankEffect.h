// The filter bank: eight parallel bands of saturating zero-delay-feedback four-pole ladders (one
// ladder, or two in series for the steeper types) fed by the same stereo input, summed with the
// dry signal. Global controls offset every band's cutoff and resonance and set pre-gain, drive and
// the wet amount.
#pragma once
#include <cstdint>

#include "modules/effects/Effect.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CFilterBankChunkInstance : public CChunkInstance
{
public:
    static constexpr int kBands = 8;
    enum
    {
        kBypass,
        kAmount,
        kPregain,
        kCutoff,
        kResonance,
        kDrive,
        kBoost,
        kCompensation,
        kFirstBand,  // then five cells a band: type, rv, cutoff, resonance, level
        kInterface = kFirstBand + 5 * kBands,
        kParameterCount,
    };
    enum
    {
        kBandType,
        kBandStored,
        kBandCutoff,
        kBandResonance,
        kBandLevel,
    };
    static constexpr int BandParameter(int band, int cell) { return kFirstBand + 5 * band + cell; }

    struct SBand
    {
        // Constructed in the order tp, rv, cf, gn, re.
        CParameter type, stored;
        CModulateableParameter cutoff, level, resonance;
    };

    CFilterBankChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                             const char* name, const char* shortName = nullptr, int layerIndex = 0,
                             int obsoleteFrom = 0);
    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool CopyFrom(CChunkInstance* other) override;

    CModulateableParameter& Amount() { return m_am; }
    CModulateableParameter& Pregain() { return m_pg; }
    CModulateableParameter& Cutoff() { return m_cf; }
    CModulateableParameter& Resonance() { return m_re; }
    CModulateableParameter& Drive() { return m_dr; }
    CParameter& Boost() { return m_bo; }
    CParameter& Compensation() { return m_ac; }
    SBand& Band(int i) { return m_bands[i]; }

private:
    CParameter m_bp;
    CModulateableParameter m_am, m_pg, m_cf, m_re, m_dr;
    CParameter m_bo, m_ac;
    SBand m_bands[kBands];
    static const SParameterRow<CFilterBankChunkInstance> kParameterRows[];
    CParameter m_ui;
};

// Band types (steps of a band's type cell).
enum EFilterBankBandType : int
{
    kBandOff,
    kBandLowPass12,
    kBandLowPass24,
    kBandLowPass36,
    kBandLowPass48,
    kBandBandPass,
    kBandBandPassDouble,
    kBandHighPass12,
    kBandHighPass24,
    kBandTypeCount,
};

// One band's block values, from the set-up steps of the ladder.
struct SLadderSetup
{
    float a = 0.1f;          // pre-gain
    float inputGain = 1.0f;  // Gin
    float y = 1.0f;          // stage-4 compensation
    float base = 0.0f, excess = 0.0f;
    float boost = 1.0f;
    float level = 0.0f, levelStep = 0.0f;  // J and its step per sample
    int32_t position = 0;    // P (cutoff index x 512)
    int32_t step = 0;        // position step per pair when moving
    int32_t highPitchOffset = 0;
    bool compensation = false;
    bool moving = false;
};

// The coefficients at one cutoff position.
struct SLadderCoefficients
{
    float L = 0.0f, L2 = 0.0f, L3 = 0.0f;  // stage gain and its powers
    float F = 0.0f, N = 1.0f, K = 0.0f;     // feedback scale, normaliser, feedback
};

// The tables the band filters read, at the instance's internal rate.
struct SLadderTables
{
    const float* zdfGain = nullptr;
    const float* zdfOnePole = nullptr;
    const float* highPitchGain = nullptr;
    const float* character = nullptr;  // ladder character table (by cutoff index)
    int32_t highPitchLast = 0;         // last index of the high-pitch gain table from its start
};

SLadderSetup MakeLadderSetup(float pregain, float drive, bool compensation, bool boost, float previousLevel,
                             float level, float previousCutoff, float cutoff, float resonance, int frames);
SLadderCoefficients LadderCoefficientsAt(const SLadderTables& t, const SLadderSetup& s, int32_t position);

// Per band: the states of two ladders (stage, channel) and the inter-ladder value per channel.
struct SFilterBankBandState
{
    float s[2][4][2] = {};
    float z[2] = {};
};

class CFilterBankEffect : public CEffect
{
public:
    CFilterBankEffect(CChunkObject* owner, const char* key, const char* name);

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    void ResetState(bool clearBuffers) override;

    // The band forms; they add the band's output into outL and outR. noise: one value per frame.
    void ProcessSingleLadder(const float* inL, const float* inR, float* outL, float* outR, int frames, float a,
                             float drive, bool compensation, bool boost, float previousLevel, float level,
                             float previousCutoff, float cutoff, float resonance, int band, int type,
                             const float* noise);
    void ProcessDoubleLadder(const float* inL, const float* inR, float* outL, float* outR, int frames, float a,
                             float drive, bool compensation, bool boost, float previousLevel, float level,
                             float previousCutoff, float cutoff, float resonance, int band, int type,
                             const float* noise);

    const SFilterBankBandState& GetBandState(int band) const { return m_bands[band]; }
    float GetPreviousBandLevel(int band) const { return m_previousLevel[band]; }
    float GetPreviousBandCutoff(int band) const { return m_previousCutoff[band]; }
    SLadderTables GetTables() const;

private:
    void RunLadder(const float* inL, const float* inR, float* outL, float* outR, int frames, float a, float drive,
                   bool compensation, bool boost, float previousLevel, float level, float previousCutoff, float cutoff,
                   float resonance, int band, int type, const float* noise);

    CFilterBankChunkInstance* m_node = nullptr;
    SFilterBankBandState m_bands[CFilterBankChunkInstance::kBands];
    float m_previousAmount = 0.0f, m_previousDry = 0.0f;
    float m_previousCutoff[CFilterBankChunkInstance::kBands] = {};
    float m_previousLevel[CFilterBankChunkInstance::kBands] = {};
};

// Form of each type: 0 off, 1 single ladder, 2 double ladder; types outside the list are off.
int FilterBankForm(int type);
