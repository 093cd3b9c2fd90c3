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
constexpr int kLayerBufferFloats = 2 * 2048;

inline int GlobalSetting(CMidiSynthEngine* engine, int id)
{
    return engine ? engine->GetGlobalSetting(id) : 0;
}

inline int ControllerSource(CMidiSynthEngine* engine, int controller)
{
    return engine ? engine->GetMidiControllerSource(controller) : controller;
}
}
