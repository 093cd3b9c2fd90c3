// The formant filter: five band-pass sections in parallel tuned to the formants of a sung vowel,
// two vowels blended by interpolation, shifted by the cutoff and the key, spread and sharpened.
#pragma once
#include "modules/filters/BaseFilter.h"
#include "modules/filters/BaseFilterChunkInstance.h"

#include <algorithm>

template <class Owner>
struct SParameterRow;

class CFormantFilterChunkInstance : public CBaseFilterChunkInstance
{
public:
    enum
    {
        kVowelA = 14,
        kVowelB,
        kInterpolation,
        kSpread,
    };

    CFormantFilterChunkInstance(CParameterChunk* description, CContainerChunkInstance* parent, const char* key,
                                const char* name, const char* shortName = nullptr, int layerIndex = 0);
    void RegisterParameters() override;
    // No type or mode: the selection of every block is the one routine.
    int GetFilterType() const override { return 0; }
    int GetFilterMode() const override { return 0; }

    CParameter* GetVowelAParameter() { return &m_f1; }
    CParameter* GetVowelBParameter() { return &m_f2; }
    CModulateableParameter* GetInterpolationParameter() { return &m_fi; }
    CModulateableParameter* GetSpreadParameter() { return &m_sp; }

private:
    CParameter m_f1, m_f2;
    CModulateableParameter m_fi, m_sp;
    static const SParameterRow<CFormantFilterChunkInstance> kParameterRows[];
};

// One band's coefficients for a block.
struct SFormantBand
{
    float K = 0.0f, g = 0.0f, R = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// Everything one block of the formant loop reads, and the band memories it updates.
struct SFormantBlock
{
    const float* in = nullptr;     // interleaved stereo
    const float* noise = nullptr;  // anti-denormal values, interleaved stereo; may be null
    float* out = nullptr;
    int frames = 0;
    SFormantBand band[5];
    float memory[5][2][2] = {};    // [band][channel] y1, y2
};

// Band by band, four frames a step; the replace form lets band 0 write and the others add.
template <bool Add>
void RenderFormantBlock(SFormantBlock& b)
{
    const int frames = b.frames & ~3;
    for (int k = 0; k < 5; ++k)
    {
        const SFormantBand& c = b.band[k];
        
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                float* m = b.memory[k][ch];
                const float y = c.R * (c.K * b.in[2 * i + ch] * c.g + c.a1 * m[0] + c.a2 * m[1]);
                const float v = y - m[1];
                m[1] = m[0];
                m[0] = y + (b.noise ? b.noise[2 * i + ch] : 0.0f);
                float& o = b.out[2 * i + ch];
                o = (Add || k > 0) ? o + v : v;
            }
    }
}

class CFormantFilter : public CBaseFilter
{
public:
    CFormantFilter(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                   CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CFormantFilter() override;

    void SelectRenderCallbacks() override;
    bool PrepareBlock(SFormantBlock& block);
    void StoreStates(const SFormantBlock& block);

    static void RenderReplace(CMIDISynth* module);
    static void RenderAdd(CMIDISynth* module);

protected:
    void ClearState() override;

private:
    template <bool Add>
    static void Render(CMIDISynth* module);

    CFormantFilterChunkInstance* m_formantNode;  // null when the node is of another kind
    float m_memory[5][2][2] = {};
};
