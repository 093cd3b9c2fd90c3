// The phaser: per channel a cascade of 4, 8, 12 or 16 first-order all-passes whose break
// frequencies spread above a base cutoff and follow an effect LFO, with feedback from the last
// stage into the second, mixed with the dry input.
#pragma once
#include <cstdint>

#include "modules/effects/Effect.h"
#include "modules/effects/EffectLFOParameters.h"
#include "modules/effects/EffectLfo.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CPhaserChunkInstance : public CChunkInstance
{
public:
    enum
    {
        kBypass,
        kStages,
        kCutoff,
        kSpread,
        kDepth,
        kLfoSpread,
        kRate,
        kMix,
        kSync,
        kMultiplier,
        kVariant,
        kWaveform,
        kFeedback,
        kPhase,
        kRatio,
        kInterface,
        kParameterCount,
    };

    CPhaserChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                         const char* name, const char* shortName = nullptr, int layerIndex = 0, int obsoleteFrom = 0);
    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    void UpgradeFromVersion(int version) override;
    bool CopyFrom(CChunkInstance* other) override;

    SEffectLFOParameters* GetLfoParameters() { return &m_lfo; }
    CParameter& Stages() { return m_ns; }
    CModulateableParameter& Cutoff() { return m_cf; }
    CModulateableParameter& Spread() { return m_sp; }
    CModulateableParameter& Depth() { return m_cd; }
    CModulateableParameter& LfoSpread() { return m_sd; }
    CModulateableParameter& Mix() { return m_am; }
    CModulateableParameter& Feedback() { return m_fb; }

private:
    CParameter m_bp, m_ns;
    CModulateableParameter m_cf, m_sp, m_cd, m_sd, m_am, m_fb;
    SEffectLFOParameters m_lfo;
    CParameter m_ui;
    static const SParameterRow<CPhaserChunkInstance> kParameterRows[];
};

// The values one block of the phaser runs with (read from the node once per block).
struct SPhaserBlock
{
    int stages = 4;      // 4, 8, 12 or 16
    float wet = 0.0f, dry = 1.0f, feedback = 0.0f;
    float coefficient[2][16] = {}; // targets per channel and stage
};

// The running state of both channels.
struct SPhaserState
{
    float stage[2][16] = {};
    float previous[2][16] = {}; // coefficient at the end of the last block, -1 when not set
    float last[2] = {};         // last-stage output of the previous frame

    void Reset()
    {
        for (int c = 0; c < 2; ++c)
        {
            for (int k = 0; k < 16; ++k)
            {
                stage[c][k] = 0.0f;
                previous[c][k] = -1.0f;
            }
            last[c] = 0.0f;
        }
    }
};

// Stage coefficient for a cutoff index: (1 - T) / (1 + T) read from the instance's tables.
float PhaserCoefficient(float cutoffIndex, const float* tangents, const float* onePoles);
// The frame loop (frames even, at least 2).
void RunPhaser(const SPhaserBlock& block, SPhaserState& state, const float* inL, const float* inR, float* outL,
               float* outR, int frames, const float* noise);

class CPhaserEffect : public CEffect
{
public:
    CPhaserEffect(CChunkObject* owner, const char* key, const char* name);
    ~CPhaserEffect() override;

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    void SetSampleRate(int rate) override;
    void ResetState(bool clearBuffers) override;

    // The block's values as Process reads them (and advances the LFO by one block).
    SPhaserBlock ReadBlock(int frames);
    const SPhaserState& GetState() const { return m_state; }

private:
    void CatchUpSleep();
    CPhaserChunkInstance* m_node = nullptr;
    CEffectLFO* m_lfo = nullptr;
    SPhaserState m_state;
    int32_t m_sleptBlocks = 0;  // blocks of m_sleptFrames slept through, not caught up yet
    int32_t m_sleptFrames = 0;
};
