// The distortion: a pre tone filter, a level-dependent bias from an envelope follower, the node's
// drive curve, a 10 Hz DC blocker and a post tone filter (bass and treble), mixed with the dry input.
#pragma once
#include <cstdint>

#include "modules/effects/Effect.h"
#include "modules/effects/EffectKernels.h"
#include "modules/effects/ToneFilterParameters.h"
#include "presettree/ContainerChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/Parameter.h"

// Only declared: a class may declare a static array whose element type is still incomplete. The
// source that defines kParameterRows needs the full template.
template <class Owner>
struct SParameterRow;

class CDriveCurveChunkInstance;

class CDistortionChunkInstance : public CContainerChunkInstance
{
public:
    // Values count up from 0 without gaps, so kParameterCount, kept last, equals the number of
    // entries, 20. Each tone group takes six neighbours, the low band before the high, in the
    // order cutoff, type, gain: 2 to 7 for the pre filter, 8 to 13 for bass and treble. An entry
    // put in the middle shifts the value of every later one.
    enum
    {
        kBypass,
        kMix,
        kPreLowCutoff,
        kPreLowType,
        kPreLowGain,
        kPreHighCutoff,
        kPreHighType,
        kPreHighGain,
        kBassCutoff,
        kBassType,
        kBassGain,
        kTrebleCutoff,
        kTrebleType,
        kTrebleGain,
        kDrive,
        kBias,
        kAttack,
        kDecay,
        kStoredWt,
        kInterface,
        kParameterCount,
    };

    CDistortionChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                             const char* name, const char* shortName = nullptr, int layerIndex = 0,
                             int obsoleteFrom = 0);
    ~CDistortionChunkInstance() override;
    void RegisterParameters() override;
    int GetMainParameters(int max, const char** labels, CParameter** parameters) override;
    bool CopyFrom(CChunkInstance* other) override;

    // The accessors that return references give the node's own members, not copies: a write
    // through them changes the node, and they must not outlive it.
    SToneFilterParameters& PreGroup() { return m_pre; }
    SToneFilterParameters& PostGroup() { return m_post; }
    CDriveCurveChunkInstance* GetDriveCurve() const { return m_curve; }
    CModulateableParameter& Mix() { return m_am; }
    CModulateableParameter& Drive() { return m_dr; }
    CModulateableParameter& Bias() { return m_bs; }
    CParameter& Attack() { return m_at; }
    CParameter& Decay() { return m_de; }

private:
    CParameter m_bp;
    CModulateableParameter m_am;
    SToneFilterParameters m_pre, m_post;
    CModulateableParameter m_dr, m_bs;
    CParameter m_at, m_de, m_wt, m_ui;
    // Null until a curve node is assigned, so users of GetDriveCurve have to allow for null.
    CDriveCurveChunkInstance* m_curve = nullptr;
    static const SParameterRow<CDistortionChunkInstance> kParameterRows[];
};

struct SDistortionBlock
{
    // Wet 0 with dry 1 asks for the dry input alone, so a block left at its defaults adds no
    // distortion.
    float wet = 0.0f, dry = 1.0f;
    float drive = 1.0f, bias = 0.0f;
    float attack = 0.0f, decay = 0.0f;
    SToneFilterCoefficients pre, post; // the pre-filter's high section already scaled by 0.25
    SDcBlocker dc;
    const float* curve = nullptr;      // the drive-curve table; null: the loop passes silence
};

struct SDistortionState
{
    float wet = -1.0f, dry = -1.0f;
    float pre[2][2] = {}, post[2][2] = {}, dc[2] = {};
    float envelope = 0.0f;
};

// The time-constant coefficient for a stored attack or decay value (clamped to the table).
float DistortionTimeConstant(const float* table, int32_t value);
// The block is read only and the state changes in place, so whatever must carry over to the next
// call belongs in the state. Consecutive blocks of one stream need the same state object.
void RunDistortion(const SDistortionBlock& block, SDistortionState& state, const float* inL, const float* inR,
                   float* outL, float* outR, int frames, const float* noise);

class CDistortionEffect : public CEffect
{
public:
    CDistortionEffect(CChunkObject* owner, const char* key, const char* name);

    void Process(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    bool SkipSilentBlock(int frames) override;
    void ResetState(bool clearBuffers) override;

    SDistortionBlock ReadBlock() const;
    const SDistortionState& GetState() const { return m_state; }

private:
    CDistortionChunkInstance* m_node = nullptr;
    SDistortionState m_state;
};
