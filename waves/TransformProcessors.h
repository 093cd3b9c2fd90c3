// The wavetable transforms that rework a cycle in the time domain: LoFi (hold, quantise,
// smooth), Shifter (phase and level shift), Modulator (amplitude, speed or phase modulation by a
// library wave), Sync (hard-synced slave under a window) and Bender (bent read phase).
#pragma once
#include "waves/WaveformProcessor.h"

// The engine's window list, which the Sync processor reads: each window's rising and falling
// halves of 1025 points. The engine enters its windows at start-up and clears them before it
// frees them; without a list every window reads 1.
constexpr int32_t kMaxProcessorWindows = 16;
void SetProcessorWindow(int32_t index, const float* rise, const float* fall);
void ClearProcessorWindows();

class CLoFiProcessor : public CWaveformProcessor
{
public:
    CLoFiProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
        : CWaveformProcessor(name, 1, 4, 7, frameCount, owner)
    {
    }
    void Process(float position, const float* input, float* output) override;
    bool IsSharedParameter(int32_t index) override { return index == 1 || index == 3; }
    void SetDefaultParameters(float* parameters) override;
};

class CShifterProcessor : public CWaveformProcessor
{
public:
    CShifterProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
        : CWaveformProcessor(name, 1, 5, 6, frameCount, owner)
    {
    }
    void Process(float position, const float* input, float* output) override;
    bool IsSharedParameter(int32_t index) override { return index == 1 || index == 3 || index == 4; }
    void SetDefaultParameters(float* parameters) override;
};

class CModulatorProcessor : public CWaveformProcessor
{
public:
    CModulatorProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
        : CWaveformProcessor(name, 1, 6, 7, frameCount, owner)
    {
    }
    void Process(float position, const float* input, float* output) override;
    bool IsSharedParameter(int32_t index) override { return index == 0 || index == 1; }
    void SetDefaultParameters(float* parameters) override;
};

class CSyncProcessor : public CWaveformProcessor
{
public:
    CSyncProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
        : CWaveformProcessor(name, 1, 7, 5, frameCount, owner)
    {
    }
    void Process(float position, const float* input, float* output) override;
    bool IsSharedParameter(int32_t index) override { return index == 0; }
    void SetDefaultParameters(float* parameters) override;
};

class CBendProcessor : public CWaveformProcessor
{
public:
    CBendProcessor(const char* name, int32_t frameCount, CVelmoraWavetable* owner)
        : CWaveformProcessor(name, 1, 8, 4, frameCount, owner)
    {
    }
    void Process(float position, const float* input, float* output) override;
    bool IsSharedParameter(int32_t) override { return false; }
    void SetDefaultParameters(float* parameters) override;
};
