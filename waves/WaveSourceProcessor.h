// The drawn-wave source (one 2048-sample wave per keyframe, morphed step, linear or spectrally
// between keyframes) and the waveshaper transform.
#pragma once
#include <vector>
#include "waves/WaveformProcessor.h"

class CWaveSourceProcessor : public CWaveformProcessor
{
public:
    CWaveSourceProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner);
    ~CWaveSourceProcessor() override;

    // The index is not checked. The pointer stays good until that keyframe is deleted, even when
    // others are inserted before it. Writing through it leaves levels and phases as they were;
    // WriteKeyframeWave updates them.
    float* GetKeyframeWave(int32_t index) { return m_waves[static_cast<size_t>(index)]; }
    const float* GetKeyframeLevels(int32_t index) const { return m_levels[static_cast<size_t>(index)]; }
    const float* GetKeyframePhases(int32_t index) const { return m_phases[static_cast<size_t>(index)]; }
    // Two keyframes holding the library's waveform frame (its first frame when out of range).
    void InitFromWaveformFrame(int32_t frame);
    void SetWavesFromBuffer(const float* samples, int32_t length, int32_t period);
    void ConvertFromProcessor(CWaveformProcessor* source);
    // One keyframe per frame of the wavetable, holding its normalised frame.
    void RenderFromWavetable(CVelmoraWavetable* wavetable);
    // Works on the current keyframe, as do the two setters below, and ignores a null pointer, an
    // empty range or a start outside the buffer.
    void WriteKeyframeWave(int32_t start, int32_t count, const float* samples);
    void SetKeyframeLevels(int32_t start, int32_t count, const float* values);
    void SetKeyframePhases(int32_t start, int32_t count, const float* values);
    void MorphKeyframes(int32_t k0, int32_t k1, float fraction, int32_t interpolationMode, int32_t phaseMode,
                        float* output);

    // When data is given it must hold 2048 floats. Without it, the wave is morphed from the
    // neighbouring keyframes. Returns the keyframe's index.
    int32_t InsertKeyframe(float position, float value, const float* parameters, int32_t count,
                           const void* data) override;
    void InitKeyframes(int32_t count) override;
    void DeleteKeyframe(int32_t index) override;
    void Process(float position, const float* input, float* output) override;
    bool IsSharedParameter(int32_t) override { return true; }
    // True for the interpolation and phase modes, 2 and 4, the parameters Process reads. Changing
    // 0, 1 or 3 leaves the rendered cycle as it was.
    bool ParameterNeedsRebuild(int32_t index) override { return index != 0 && index != 1 && index != 3; }
    bool Differs(CWaveformProcessor* other) override;
    CWaveformProcessor* Clone(CVelmoraWavetable* newOwner) override;
    void SetDefaultParameters(float* parameters) override;

private:
    void AddKeyframeData(size_t at);
    void FreeKeyframeData(size_t at);
    void AnalyseKeyframe(int32_t index);

    // These three lists own their buffers and always change together through AddKeyframeData and
    // FreeKeyframeData; entry k belongs to keyframe k.
    std::vector<float*> m_waves;  // 2048 each, 64-byte aligned
    std::vector<float*> m_levels; // 1025 each, dB
    std::vector<float*> m_phases; // 1025 each
};

class CWaveshaperProcessor : public CWaveformProcessor
{
public:
    CWaveshaperProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
        : CWaveformProcessor(name, 1, 3, 7, frameCount, owner)
    {
    }
    void Process(float position, const float* input, float* output) override;
    // Process takes the shape from keyframe 0 alone; the parameters it interpolates keep a value
    // per keyframe.
    bool IsSharedParameter(int32_t index) override { return index == 6; }
    void SetDefaultParameters(float* parameters) override;
};
