// The composition of the sound modules: enters every module's node, voice-module, voice-source
// and effect creators into the registries the tree and the engine declare. Whoever builds a
// working synth (hosts, tests, benchmarks) calls it once at start-up.
#pragma once

// Registers the tree's own node classes and every module's creators; safe to call from any
// thread and any number of times.
void RegisterSoundModules();
