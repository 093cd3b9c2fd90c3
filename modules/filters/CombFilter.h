// The comb filter: per channel a feedback delay line whose length follows the cutoff and the
// played pitch, two one-pole tone sections and a cubic clipper in the loop, and a wet/dry mix;
// the through comb mixes the loop output, the delayed-output comb the section output.
#pragma once
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"

#include <algorithm>

#include "dsp/MirroredDelayLine.h"
#include "foundation/Numeric.h"

template <class Owner>
struct SParameterRow;

class CCombFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    enum
    {
        kType = 14,
        kMix,
        kLowType,
        kLowFrequency,
        kLowGain,
        kHighType,
        kHighFrequency,
        kHighGain,
        kAttack,
        kDecay,
        kTempoSync,
    };

    CCombFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                             const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;
    bool CopyFrom(CChunkInstance* other) override;
    int GetFilterType() const override { return m_ft.GetIntValue(); }
    int GetFilterMode() const override { return 0; }

    CModulateableParameter* GetMixParameter() { return &m_fm; }
    CParameter* GetLowTypeParameter() { return &m_lt; }
    CModulateableParameter* GetLowFrequencyParameter() { return &m_lf; }
    CModulateableParameter* GetLowGainParameter() { return &m_lg; }
    CParameter* GetHighTypeParameter() { return &m_ht; }
    CModulateableParameter* GetHighFrequencyParameter() { return &m_hf; }
    CModulateableParameter* GetHighGainParameter() { return &m_hg; }

private:
    CParameter m_ft;
    CModulateableParameter m_fm;
    CParameter m_lt;
    CModulateableParameter m_lf, m_lg;
    CParameter m_ht;
    CModulateableParameter m_hf, m_hg;
    CParameter m_at, m_de, m_ts;
    static const SParameterRow<CCombFilterChunkInstance> kParameterRows[];
};

// Everything one block of the comb loop reads, and the states it updates.
struct SCombBlock
{
    const float* in = nullptr;     // interleaved stereo
    const float* noise = nullptr;  // anti-denormal values, interleaved stereo; may be null
    float* out = nullptr;
    int frames = 0;
    float* line[2] = {};
    uint32_t mask = 4095;
    uint32_t write = 0;
    const float* reciprocal = nullptr;  // delay reciprocal table, by cutoff position
    double rate = 48000.0;
    float position = 0.0f, positionStep = 0.0f;  // per frame pair
    double pitch = 1.0, pitchStep = 0.0;         // per frame pair
    float gain = 0.0f, gainStep = 0.0f;          // x 10, per frame
    float feedback = 0.0f, mix = 0.0f;
    float drive = 0.1f;                 // through comb: S
    float loopDrive = 1.0f, outDrive = 1.0f;  // delayed-output comb: V, W
    float a1 = 0.0f, b0 = 0.0f, b1 = 0.0f;
    bool second = false;
    float a2 = 0.0f, c0 = 0.0f, c1 = 0.0f;
    float s1[2] = {}, s2[2] = {}, last[2] = {};
};

class CCombFilter : public CBaseFilter
{
public:
    static constexpr int kLineLength = 8200;

    CCombFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CCombFilter() override;

    void SelectRenderCallbacks() override;
    // The pitch factor 2^(-a / 19200) of a voice pitch a, a limited to the tables' range.
    static double PitchFactor(int32_t a);
    bool PrepareBlock(SCombBlock& block);
    void StoreStates(const SCombBlock& block);

    static void RenderThroughReplace(CMIDISynth* module);
    static void RenderThroughAdd(CMIDISynth* module);
    static void RenderDelayedReplace(CMIDISynth* module);
    static void RenderDelayedAdd(CMIDISynth* module);

protected:
    void ClearState() override;

private:
    template <bool Delayed, bool Add>
    static void Render(CMIDISynth* module);

    CCombFilterChunkInstance* m_combNode;  // null when the node is of another kind
    uint32_t m_write = 0;
    float m_s1[2] = {}, m_s2[2] = {}, m_last[2] = {};
};

struct SCombReplace
{
    static void Write(float* out, float value) { *out = value; }
};
struct SCombAdd
{
    static void Write(float* out, float value) { *out += value; }
};

// The loop, two frames at a time with one delay length per pair.
template <bool Delayed, class Output>
void RenderCombBlock(SCombBlock& b)
{
    const uint32_t wrap = b.mask * 16384u + 16383u;
    float position = b.position;
    double pitch = b.pitch;
    float g = b.gain;
    uint32_t w = b.write;
    for (int f = 0; f < b.frames; f += 2)
    {
        const int32_t pos = std::clamp<int32_t>(TruncToInt(position), 0, 8190);
        const uint32_t D = static_cast<uint32_t>(
            TruncToInt(b.rate * 16384.0 * pitch * static_cast<double>(b.reciprocal[pos])) + 49152);
        const float pairNoise = b.noise ? b.noise[2 * f] : 0.0f;
        const int end = std::min(f + 2, b.frames);
        for (int i = f; i < end; ++i)
        {
            const float e = b.second ? pairNoise : (b.noise ? b.noise[2 * i] : 0.0f);
            const uint32_t q = (w * 16384u - D) & wrap;
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = b.in[2 * i + ch];
                const float r = ReadMirroredLine8(b.line[ch], q);
                const float u1 = r + e + b.a1 * b.s1[ch];
                float y = b.b0 * u1 + b.b1 * b.s1[ch];
                b.s1[ch] = u1;
                if (b.second)
                {
                    const float u2 = y + e + b.a2 * b.s2[ch];
                    y = b.c0 * u2 + b.c1 * b.s2[ch];
                    b.s2[ch] = u2;
                }
                float v = Delayed ? (y * b.feedback + 0.1f * x + e) * b.loopDrive
                                  : y * b.feedback + b.drive * b.drive * x + e;
                v = std::min(1.0f, std::max(-1.0f, v));
                float z = v * (1.0f + v * v * -0.333333313f);
                if (Delayed)
                    z = z * b.outDrive;
                WriteMirroredLine(b.line[ch], w, b.mask, z);
                if (Delayed)
                {
                    Output::Write(b.out + 2 * i + ch, g * (y * b.mix + 0.1f * x * (1.0f - b.mix)));
                }
                else
                {
                    Output::Write(b.out + 2 * i + ch, g * (b.drive * x * (1.0f - b.mix) + b.last[ch] * b.mix));
                    b.last[ch] = z;
                }
            }
            w = (w + 1) & b.mask;
            g += b.gainStep;
        }
        position += b.positionStep;
        pitch += b.pitchStep;
    }
    b.write = w;
}
