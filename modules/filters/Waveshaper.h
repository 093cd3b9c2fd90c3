// The per-voice waveshaper: one of twelve transfer curves with drive, bias and asymmetry, an
// optional 10 Hz DC high-pass and a wet/dry mix, rendered with one loop over small shape policies.
#pragma once
#include <cstdint>

#include "engine/MIDISynth.h"

class CWaveshaperChunkInstance;

// One block's set-up of the waveshaper loop: ramps start at their value for frame 0 and move by
// their step per frame.
struct SWaveshaperBlock
{
    const float* in = nullptr;
    float* out = nullptr;
    int frames = 0;
    float wet = 0.0f, wetStep = 0.0f;
    float dry = 0.0f, dryStep = 0.0f;
    float bias = 0.0f, biasStep = 0.0f;
    float asymmetry = 0.5f, asymmetryStep = 0.0f;
    float gain = 1.0f, gainStep = 0.0f;            // ramped drive of types 4 to 9 and 11; q of type 10
    float reciprocal = 1.0f, reciprocalStep = 0.0f; // 1 / q of type 10
    float k = 0.25f, normal = 1.0f;                // types 0, 1
    float c = 1.0f, knee = 0.0f, e = 1.0f;         // type 2
    float drive = 0.0f;                            // type 3
    float inputScale = 1.0f;                       // type 11
    const float* table = nullptr;                  // types 0, 1, 4, 5, 11
    float g0 = 1.0f, r = 0.0f;                     // DC high-pass
    bool highPass = false;
    float memory[2] = {};
};

// The sample loop of one shape policy; memory carries the DC-blocker memories.
template <class Shape, bool Add, bool HighPass>
void RenderWaveshaperBlock(SWaveshaperBlock& b);

// Builds the drive-gain (0.25 .. 4) and quantiser-step (4096 .. 2) tables of 128 steps and slopes.
const float* GetWaveshaperDriveGainTable();
const float* GetWaveshaperQuantiserTable();

class CWaveshaper : public CMIDISynth
{
public:
    static constexpr int kTypes = 12;

    CWaveshaper(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
                CMidiLayer* layer, CComplexMidiSynth* voice);
    ~CWaveshaper() override;

    void NoteOn(int16_t note, int16_t velocity) override;

    void RunRenderCallback(bool add) { add ? m_renderAdd(this) : m_renderReplace(this); }
    void SetBlockLength(int frames)
    {
        m_blockSize = frames;
        m_reciprocalBlockSize = frames > 0 ? 1.0f / static_cast<float>(frames) : 0.0f;
    }
    // Fills the loop's set-up for this block and stores the targets; false for a type outside
    // the list (nothing is rendered then).
    bool PrepareBlock(SWaveshaperBlock& b, bool add, int& type);
    void StoreMemories(const SWaveshaperBlock& b)
    {
        m_memory[0] = b.memory[0];
        m_memory[1] = b.memory[1];
    }
    const float* GetMemories() const { return m_memory; }
    float GetPreviousCell(int i) const { return (i >= 0 && i < kCells) ? m_previous[i] : 0.0f; }

    static void RenderReplace(CMIDISynth* module);
    static void RenderAdd(CMIDISynth* module);

    enum
    {
        kBias = 0,
        kDrive,
        kReciprocal,
        kAsymmetry,
        kWet,
        kDry,
        kCells,
    };

private:
    void Render(bool add);
    bool IsLegacyLayer() const;
    void TrackInputRange(const float* in, int n, bool collect);

    CWaveshaperChunkInstance* m_shaperNode;
    float m_previous[kCells];
    float m_memory[2] = {};
    int32_t m_peakCounter = 0;
    int32_t m_peakWindow = 0;
    uint8_t m_legacy = 0;
    uint8_t m_highPassLatch = 0;
};

CMIDISynth* CreateWaveshaperModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                   IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
