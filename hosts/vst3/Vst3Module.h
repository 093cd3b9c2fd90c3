// The life of the VST3 module: its use count, the process-wide engine it starts and ends, and
// the factory through which hosts list and create the plug-in. The exported entry points (in
// the plug-in module only) call these.
#pragma once
#include "hosts/vst3/Vst3Identity.h"
#include "platform/vst3/Vst3Interfaces.h"

// Module start: counts the use; the first one makes the class identifier and the engine.
bool Vst3ModuleStart(const SVst3Identity& identity);
// Module end: false when the count fell below 0; the last end destroys the engine when no
// synth instance is left.
bool Vst3ModuleEnd();
int Vst3GetModuleUseCount();
// The factory with one more reference; a new one when the host released the last.
Steinberg::IPluginFactory* Vst3GetPluginFactory(const SVst3Identity& identity);
