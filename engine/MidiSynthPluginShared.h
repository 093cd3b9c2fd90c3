// What the plug-in's source files share: the process-wide buffers every instance reads and the
// engine look-ups that tolerate an instance without an engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/MidiSynthEngine.h"

namespace MidiSynthPluginShared
{
extern float* g_noiseTable;
extern float* g_zeroBuffer;
extern float g_presetLevelGains[13];
// Stepped by every instance's render, on whatever thread each renders.
extern std::atomic<uint32_t> g_processRandom;

constexpr int kNoiseTableSize = 16384;
// Stereo work buffers hold the left channel, then the right at a fixed stride.
constexpr int kLayerChannelFloats = 2048;     // each layer's output
constexpr int kLayerBufferFloats = 2 * kLayerChannelFloats;
constexpr int kBusChannelFloats = 4096;       // the two effect buses' inputs and outputs
constexpr int kOversampledChannelFloats = 1024; // the oversampled render before decimation

inline int GlobalSetting(CMidiSynthEngine* engine, int id)
{
    return engine ? engine->GetGlobalSetting(id) : 0;
}

inline int ControllerSource(CMidiSynthEngine* engine, int controller)
{
    return engine ? engine->GetMidiControllerSource(controller) : controller;
}

// A wait on a 32-bit atomic until it no longer holds `seen` or the microseconds pass, and the
// wake of every such waiter (a system call that never blocks: the render may make it).
void WaitForChange(std::atomic<uint32_t>& value, uint32_t seen, int64_t microseconds);
void WakeWaiters(std::atomic<uint32_t>& value);
}
