// The phaser filter: a cascade of 4 to 16 first-order all-passes spread upwards from the
// cutoff, with feedback from the cascade's output into its second stage and a dry/wet mix;
// one set of stage frequencies for both channels, or a second cutoff for the right one.
#pragma once
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"

#include <algorithm>

template <class Owner>
struct SParameterRow;

class CPhaserFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    enum
    {
        kType = 14,
        kCutoff2,
        kSpread,
        kMix,
        kPanel,
    };

    CPhaserFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                               const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;
    int GetFilterType() const override { return m_ft.GetIntValue(); }
    int GetFilterMode() const override { return 0; }

    CModulateableParameter* GetCutoff2Parameter() { return &m_c2; }
    CModulateableParameter* GetSpreadParameter() { return &m_sp; }
    CModulateableParameter* GetMixParameter() { return &m_fm; }

private:
    CParameter m_ft;
    CModulateableParameter m_c2, m_sp, m_fm;
    CParameter m_pf;
    static const SParameterRow<CPhaserFilterChunkInstance> kParameterRows[];
};

// Everything one block of the phaser loop reads, and the memories it updates.
struct SPhaserBlock
{
    const float* in = nullptr;     // interleaved stereo
    const float* noise = nullptr;  // anti-denormal values, interleaved stereo; may be null
    float* out = nullptr;          // interleaved stereo
    int frames = 0;
    int stages = 4;
    float feedback = 0.0f, wet = 0.0f, dry = 0.0f;
    float start[2][16] = {};       // coefficients of the first frame pair, per channel
    float step[2][16] = {};        // their step per frame pair
    float memory[2][16] = {};
    float last[2] = {};            // the cascade's last output per channel
};

struct SPhaserReplace
{
    static void Write(float* out, float value) { *out = value; }
};
struct SPhaserAdd
{
    static void Write(float* out, float value) { *out += value; }
};

// Each stage is the all-pass (c - 1/z) / (1 - c/z); the feedback adds the cascade's previous
// output to the first stage's. Coefficients step once per frame pair.

template <int Stages, class Output>
inline void RenderPhaserBlock(SPhaserBlock& b)
{
    float c[2][Stages];
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < Stages; ++j)
            c[ch][j] = b.start[ch][j];
    for (int f = 0; f < b.frames; f += 2)
    {
        const int end = std::min(f + 2, b.frames);
        for (int i = f; i < end; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                float* M = b.memory[ch];
                const float* k = c[ch];
                const float d = b.noise ? b.noise[2 * i + ch] : 0.0f;
                const float x = b.in[2 * i + ch];
                float w = x + k[0] * M[0];
                float u = k[0] * w - M[0] + b.feedback * b.last[ch];
                M[0] = w + d;
                for (int j = 1; j < Stages; ++j)
                {
                    w = u + k[j] * M[j];
                    u = k[j] * w - M[j];
                    M[j] = w + d;
                }
                b.last[ch] = u;
                Output::Write(b.out + 2 * i + ch, b.wet * u + b.dry * x);
            }
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < Stages; ++j)
                c[ch][j] += b.step[ch][j];
    }
}


class CPhaserFilter : public CBaseFilter
{
public:
    CPhaserFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                  CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CPhaserFilter() override;

    void SelectRenderCallbacks() override;
    float GetRightCutoffPosition();
    // Fills the loop's block description and stores the block's coefficient targets; false
    // without the synth instance's tables or a phaser node.
    bool PrepareBlock(SPhaserBlock& block, bool stereo);
    void StoreStates(const SPhaserBlock& block);

    static void RenderMonoReplace(CMIDISynth* module);
    static void RenderMonoAdd(CMIDISynth* module);
    static void RenderStereoReplace(CMIDISynth* module);
    static void RenderStereoAdd(CMIDISynth* module);

protected:
    void ClearState() override;

private:
    template <bool Stereo, bool Add>
    static void Render(CMIDISynth* module);

    CPhaserFilterChunkInstance* m_phaserNode;  // null when the node is of another kind
    float m_memory[2][16] = {};
    float m_cells[2][16] = {};
    float m_last[2] = {};
};
