// The lo-fi effect: bit-depth reduction with an optional sample and hold behind a fourth-order
// anti-aliasing low-pass, then a resonant low-pass, mixed with the dry input.
#pragma once
#include <cstdint>

#include "modules/effects/Effect.h"
#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

template <class Owner>
struct SParameterRow;

class CLoFiChunkInstance : public CChunkInstance
{
public:
    enum
    {
        kBypass,
        kMix,
        kBits,
        kSampleHold,
        kStoredPo,
        kCutoff,
        kResonance,
        kInterface,
        kParameterCount,
    };

    CLoFiChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                       const char* name, const char* shortName = nullptr, int layerIndex = 0, int obsoleteFrom = 0);
    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool CopyFrom(CChunkInstance* other) override;

    CModulateableParameter& Mix() { return m_am; }
    CModulateableParameter& Bits() { return m_bd; }
    CModulateableParameter& SampleHold() { return m_sh; }
    CModulateableParameter& Cutoff() { return m_cf; }
    CModulateableParameter& Resonance() { return m_re; }

private:
    CParameter m_bp;
    CModulateableParameter m_am, m_bd, m_sh;
    CParameter m_po;
    CModulateableParameter m_cf, m_re;
    CParameter m_ui;
    static const SParameterRow<CLoFiChunkInstance> kParameterRows[];
};

// One block's values of the lo-fi.
struct SLoFiBlock
{
    float wet = 0.0f, dry = 1.0f;
    float levels = 4.0f, inverseLevels = 0.25f;
    float step = 1.0f;                  // hold phase advance per frame; >= 1: no hold
    float b0 = 1.0f, c1 = 0.0f, c2 = 0.0f; // output low-pass
    float g0 = 1.0f, k1 = 0.0f, k2 = 0.0f; // anti-aliasing sections
};

struct SLoFiState
{
    float wet = -1.0f, dry = -1.0f; // gains at the end of the last block, -1 when not set
    float phase = 0.0f;
    float held[2] = {};
    float aa[2][2][2] = {};  // channel, section, state
    float out[2][2] = {};    // channel, state

    void Reset() { *this = SLoFiState(); }
};

// The frame loop (noise: one anti-denormal value per frame, or null).
void RunLoFi(const SLoFiBlock& block, SLoFiState& state, const float* inL, const float* inR, float* outL, float* outR,
             int frames, const float* noise);

class CLoFiEffect : public CEffect
{
public:
    CLoFiEffect(CChunkObject* owner, const char* key, const char* name);

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    void ResetState(bool clearBuffers) override;

    SLoFiBlock ReadBlock() const;
    const SLoFiState& GetState() const { return m_state; }

private:
    CLoFiChunkInstance* m_node = nullptr;
    SLoFiState m_state;
};
