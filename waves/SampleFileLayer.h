// A new layer from one audio or sfz file: the wave library tells the tree what the layer's
// oscillator plays.
#pragma once

struct SSampleFileDescription;

// Describes the file at path: an sfz map of the library, or one read from the file, or a map of
// one region that plays the sample over every key with its pitch centre at the root note the
// file's name or sampler data gives (60 without one). False for a file that is no readable
// audio or sfz file, or without a library.
bool DescribeSampleFileForLayer(const char* path, SSampleFileDescription* out);
// Makes it the tree's describer; the library does so when it becomes the current one.
void RegisterSampleFileDescriber();
