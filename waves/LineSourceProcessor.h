// The drawn-line source: one line per keyframe, frames between keyframes render the line
// interpolated between the two around them.
#pragma once
#include <vector>
#include "waves/WaveformProcessor.h"

class CLine;
class CSegmentedWaveformChunkInstance;

class CLineSourceProcessor : public CWaveformProcessor
{
public:
    CLineSourceProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner);
    ~CLineSourceProcessor() override;

    CLine* GetKeyframeLine(int32_t index) { return m_lines[static_cast<size_t>(index)]; }
    CLine* GetCurrentLine();
    void InitShape(int32_t shape, float amount);
    void InitFromSegmentNodes(CSegmentedWaveformChunkInstance* const* nodes, int32_t count);
    int32_t SplitLineSegment(int32_t keyframe, int32_t x, int32_t y);
    void RemoveLinePoint(int32_t index);

    // data: a CLine the processor takes over (first keyframe) or copies.
    int32_t InsertKeyframe(float position, float value, const float* parameters, int32_t count,
                           const void* data) override;
    void InitKeyframes(int32_t count) override;
    void DeleteKeyframe(int32_t index) override;
    void Process(float position, const float* input, float* output) override;
    void SetParameter(int32_t index, float value) override;
    bool IsSharedParameter(int32_t) override { return true; }
    bool ParameterNeedsRebuild(int32_t index) override { return index == 2; }
    bool Differs(CWaveformProcessor* other) override;
    CWaveformProcessor* Clone(CVelmoraWavetable* newOwner) override;
    void SetDefaultParameters(float* parameters) override;

private:
    std::vector<CLine*> m_lines;
};
