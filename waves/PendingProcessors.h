// Processor types whose rendering is not built yet: they keep their name, type, parameter
// layout and keyframes (so files keep them), start from zero parameters, and render nothing of
// their own: the File Source writes writes silence, the transforms pass their input on.
#pragma once
#include <algorithm>
#include "waves/WaveformProcessor.h"

template <int32_t Type, int32_t Kind, int32_t Count, uint32_t SharedMask>
class CPendingProcessor : public CWaveformProcessor
{
public:
    CPendingProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
        : CWaveformProcessor(name, Kind, Type, Count, frameCount, owner)
    {
    }
    void Process(float, const float* input, float* output) override
    {
        if (Kind == 0 || !input)
            std::fill(output, output + kProcessorCycleLength, 0.0f);
        else
            std::copy(input, input + kProcessorCycleLength, output);
    }
    bool IsSharedParameter(int32_t index) override
    {
        return index >= 0 && index < 32 && (SharedMask >> index & 1u) != 0;
    }
    void SetDefaultParameters(float* parameters) override { std::fill(parameters, parameters + Count, 0.0f); }
};

#define VELMORA_PENDING_PROCESSOR(Class, Type, Kind, Count, Mask)                                         \
    class Class : public CPendingProcessor<Type, Kind, Count, Mask>                                        \
    {                                                                                                      \
    public:                                                                                                \
        using CPendingProcessor::CPendingProcessor;                                                        \
    };

#undef VELMORA_PENDING_PROCESSOR
