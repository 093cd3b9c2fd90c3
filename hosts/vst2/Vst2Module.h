// The VST2 library's module state: the engine that its first effect created, released when the
// library is unloaded with no synth instance left.
#pragma once

class CMidiSynthEngine;

// The module's engine, created with the host's product string on first use; null when none.
CMidiSynthEngine* GetVst2ModuleEngine();
CMidiSynthEngine* AcquireVst2ModuleEngine(const char* hostProduct);
// Called when an effect is made or ends: marks the point after which the process's exit is
// recognised. Exit handlers run in reverse order of registration, so a mark registered after
// the library's lazily made static objects runs before their destructors.
void NoteVst2ModuleActivity();
// True once the process has begun to exit: the library's static objects may be gone.
bool IsVst2ProcessExiting();
// The library is being unloaded (not the process ending).
void NoteVst2ModuleUnloading();
// Releases the skin list and the engine when the module holds an engine and no synth instance
// is left; true when it released them.
bool ReleaseVst2Module();
