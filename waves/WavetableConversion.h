// Turns another oscillator's node into the processor chain of a new wavetable, so that its
// sound carries over as closely as a wavetable allows. Runs on the editor's or the worker's
// thread; the old node is read by its parameter keys and children.
#pragma once
#include <cstdint>

class CAudioBuffer;
class CChunkInstance;
class CVelmoraWavetable;
class CWaveTableManager;

constexpr int32_t kMinConversionKeyframes = 2;
constexpr int32_t kMaxConversionKeyframes = 256;

// The frame count of the conversions that sample the oscillator (the engine's "Wavetable
// Conversion Keyframes" setting); kept within 2 ... 256, the frames a wavetable holds.
void SetWavetableConversionKeyframes(int32_t count);
int32_t GetWavetableConversionKeyframes();

// The note and velocity an oscillator node holds for its sample map (the oscillator library
// fills this in); false when the node holds none.
using ConversionNoteReader = bool (*)(CChunkInstance* node, int32_t* note, int32_t* velocity);
void SetConversionNoteReader(ConversionNoteReader reader);

// Sets the wavetable's processors (a source by the node's chunk type, then a bypassed Master
// Filter) and its frame count. keyframes: the frames of the rendered conversions, clamped as above.
void ConvertOscillatorToWavetable(CVelmoraWavetable* wavetable, CChunkInstance* node, CWaveTableManager* library,
                                  int32_t keyframes);

// The wave position of frame i of n rendered frames.
inline float ConversionWavePosition(int32_t i, int32_t n)
{
    return 0.01f + 0.99f * static_cast<float>(i) / static_cast<float>(n);
}
