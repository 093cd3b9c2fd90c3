// The per-voice operator: sums, multiplies or compares its two inputs, each scaled and offset by
// its own ramped parameters.
#pragma once
#include <cstdint>

#include "engine/MIDISynth.h"

class COperatorChunkInstance;

// One block of the operator loop. The four ramps start at their value for frame 0 and move by
// their step after each frame; frames are taken four at a time.
struct SOperatorBlock
{
    const float* in1 = nullptr;
    const float* in2 = nullptr;
    float* out = nullptr;
    int frames = 0;
    float offset1 = 0.0f, offset1Step = 0.0f;
    float scale1 = 0.0f, scale1Step = 0.0f;
    float offset2 = 0.0f, offset2Step = 0.0f;
    float scale2 = 0.0f, scale2Step = 0.0f;
};

// op 0 a + b, 1 a * b, 2 a > b, 3 a < b; false (nothing touched) for any other op.
bool RenderOperatorBlock(const SOperatorBlock& b, int op, bool add);

class COperator : public CMIDISynth
{
public:
    enum
    {
        kOffset1 = 0,
        kScale1,
        kOffset2,
        kScale2,
        kRamps,
    };

    COperator(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine, IRenderContext* context,
              CMidiLayer* layer, CComplexMidiSynth* voice);
    ~COperator() override;

    void NoteOn(int16_t note, int16_t velocity) override;

    void RunRenderCallback(bool add) { add ? m_renderAdd(this) : m_renderReplace(this); }
    void SetBlockLength(int frames)
    {
        m_blockSize = frames;
        m_reciprocalBlockSize = frames > 0 ? 1.0f / static_cast<float>(frames) : 0.0f;
    }
    // The value each ramp had at the end of the last block; negative when unset.
    float GetPrevious(int i) const { return (i >= 0 && i < kRamps) ? m_previous[i] : 0.0f; }

    static void RenderWrite(CMIDISynth* module);
    static void RenderAdd(CMIDISynth* module);

private:
    void Render(bool add);
    // An input the operator feeds itself holds its own output block: it counts as unconnected.
    const float* InputBlock(int index);

    COperatorChunkInstance* m_operatorNode = nullptr;
    float m_previous[kRamps] = {-1.0f, -1.0f, -1.0f, -1.0f};
};

CMIDISynth* CreateOperatorModule(CChunkInstance* node, int32_t sampleRate, CMidiSynthEngine* engine,
                                 IRenderContext* context, CMidiLayer* layer, CComplexMidiSynth* voice);
