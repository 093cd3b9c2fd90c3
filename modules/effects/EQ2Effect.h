// The two-band shelving EQ the reverb runs on its early reflections and on its late feed: a low
// shelf then a high shelf, each about +-12 dB. It has no node of its own: its settings are cells
// 3, 4, 6 and 7 of a tone-filter group in the owner's node, and the owner calls ProcessWrite or
// ProcessAdd directly; it never sits in a rack.
#pragma once
#include "modules/effects/Effect.h"

struct SToneFilterParameters;

struct SEQ2Coefficients
{
    float lowPole = 0.0f;   // c
    float lowGain = 0.0f;   // d = w (g - 1) / (1 + w)
    float highPole = 0.0f;  // p
    float highGain = 0.0f;  // h = (g - 1) / (1 + w)
};

struct SEQ2State
{
    float lowLeft = 0.0f, highLeft = 0.0f, lowRight = 0.0f, highRight = 0.0f;
};

// The sections from the tangents of the two corner frequencies and the two shelf gains.
SEQ2Coefficients ComputeEQ2(float lowTangent, float lowGain, float highTangent, float highGain);
// One block; noise[i] is added to both section states of both channels.
void RunEQ2(bool add, const SEQ2Coefficients& k, const float* inL, const float* inR, float* outL, float* outR,
            const float* noise, int frames, SEQ2State& s);

class CEQ2Effect : public CEffect
{
public:
    // owner: the owner of the effect that embeds this one (it gives the synth instance).
    CEQ2Effect(CChunkObject* owner, SToneFilterParameters* group, CChunkInstance* layerNode);
    ~CEQ2Effect() override = default;

    void Process(const float*, const float*, float*, float*, int) override {}
    void ResetState(bool clearBuffers) override;
    virtual void Spare() {}

    void ProcessWrite(const float* inL, const float* inR, float* outL, float* outR, int frames, int layerIndex);
    void ProcessAdd(const float* inL, const float* inR, float* outL, float* outR, int frames, int layerIndex);

    // This block's sections for the group's current values (identity without an instance).
    SEQ2Coefficients ComputeCoefficients(int layerIndex);
    const SEQ2State& GetState() const { return m_state; }
    CChunkInstance* GetLayerNode() const { return m_layerNode; }

private:
    // An embedded effect made while a load reads the tree has no instance yet and is not in a
    // rack's slots: it takes its layer's once the layer runs.
    void FollowLayerContext();
    void Run(bool add, const float* inL, const float* inR, float* outL, float* outR, int frames, int layerIndex);

    SToneFilterParameters* m_group;
    CChunkInstance* m_layerNode;
    SEQ2State m_state;
    float m_silence[1024] = {};
};
