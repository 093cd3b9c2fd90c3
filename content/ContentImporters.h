// The importers content fills into the tree's hooks: text patches, first-generation presets
// (their voices kept within voiceLimit) and second-generation presets. Whoever builds a working
// synth calls it once at start-up; the engine does so when an instance or the engine is made.
#pragma once

void RegisterContentImporters(int voiceLimit);
