// Block-rate LFO of the chorus, phaser and tremolo: one stereo pair of control values per block,
// read from one of the wave library's basic shapes, free-running or synchronised to the tempo.
#pragma once
#include <cstdint>

#include "presettree/ModulateableParameter.h"

class CAudioBuffer;
class CChunkInstance;
class IRenderContext;
struct SEffectLFOParameters;

// The LFO's settings as read (with modulation) from its effect's LFO parameter group.
struct SEffectLFOSettings
{
    bool sync = false;
    float rate = 1.0f;         // Hz, free-running
    int32_t division = 4;      // sync division index: 1/16 ... 128 cycles per beat
    int32_t modifier = 0;      // sync modifier index: 1, 2/3, 3
    int32_t waveform = 0;      // basic shape: 0 sine, 1 triangle, 2 square, 3 sawtooth
    float depth = 1.0f;        // before the depth scale
    bool mute = false;
    int32_t stereoOffset = 0;  // 0 ... kParameterFullScale, in 1/16384 of a cycle
    float ratio = 1.0f;        // right rate relative to the left
};

class CEffectLFO
{
public:
    enum EForm
    {
        kChorusForm,  // bias 1, output offset 0: values 0 ... depth
        kTremoloForm, // bias 0, output offset 1: values 1 +- depth / 2
    };

    // context: where the owning effect keeps its render context (null: none), read at every
    // block, so that a context the effect adopts after it was made reaches the LFO too.
    CEffectLFO(int32_t sampleRate, IRenderContext* const* context, EForm form);

    // Binds the effect's LFO group and node: the LFO is switched on and its depth set to full.
    void Bind(SEffectLFOParameters* group, CChunkInstance* chunk);
    // The group's settings with the given modulation source values (null: unmodulated values).
    SEffectLFOSettings ReadSettings(SourceValueTable sources) const;

    // Once per block, after SetBlockLength: the group's settings with the layer's modulation, the
    // instance's tempo and the library's basic shape. Tick writes the left and right values and
    // returns the new left phase; Advance only moves the phases (while the effect is off).
    int32_t Tick(float* destination);
    void Advance();
    // As many Advance calls at once, with the settings, tempo and shape of this moment.
    void Skip(int32_t blocks);

    void SetSampleRate(int32_t sampleRate);
    void Reset();
    void SetBlockLength(int32_t count);
    // Writes the left and right value at the current phases for a shape cycle (its frames are
    // the cycle; a power of two), then advances both phases by one block; returns the new left phase.
    int32_t Tick(const SEffectLFOSettings& settings, double beatsPerSecond, const CAudioBuffer& shape,
                 float* destination);
    // Advances both phases by one block without output.
    void Advance(const SEffectLFOSettings& settings, double beatsPerSecond, const CAudioBuffer& shape);

    SEffectLFOParameters* GetParameterGroup() const { return m_group; }
    CChunkInstance* GetChunkInstance() const { return m_chunk; }
    int32_t GetLeftPhase() const { return m_leftPhase; }
    int32_t GetRightPhase() const { return m_rightPhase; }
    IRenderContext* GetSynth() const { return m_context ? *m_context : nullptr; }

private:
    // Settings, tempo and shape for this block; the shape is null when the library has none.
    const CAudioBuffer* PrepareBlock(SEffectLFOSettings& settings, double& beatsPerSecond) const;
    float ComputeIncrement(const SEffectLFOSettings& settings, double beatsPerSecond, int32_t cycleFrames) const;
    void Step(const SEffectLFOSettings& settings, float increment, uint32_t mask);

    float m_depthScale = 0.5f;
    int32_t m_blockLength = 0;
    int32_t m_leftPhase = 0;
    int32_t m_rightPhase = 0;
    float m_outputOffset;
    float m_bias;
    int32_t m_sampleRate = 44100;
    float m_inverseSampleRate = 1.0f / 44100.0f;
    IRenderContext* const* m_context;
    SEffectLFOParameters* m_group = nullptr;
    CChunkInstance* m_chunk = nullptr;
};
