// WAV and AIFF files read as chunk files: format, data, cue and sampler chunks.
#pragma once

#include <cstdint>

#include "foundation/ResourceLibrary.h"

class CAudioBuffer;
class CMyStream;

struct SWaveLoop
{
    int32_t start;
    int32_t end;
    int32_t type;
    int32_t playCount;
};

class CWaveFile
{
public:
    // Reads the chunks of a stream; false when no format chunk was found.
    bool Read(CMyStream* stream);
    // The samples read (the file keeps its reference); null when none were read.
    CAudioBuffer* GetAudioBuffer() const { return nullptr; }

    bool hasFormat = false;
    int16_t channels = 0;
    int32_t sampleRate = 0;
    int16_t bitsPerSample = 0;
    bool hasData = false;
    int32_t frameCount = 0;
    uint64_t dataChecksum = 0;
    float level1 = 0;
    float level2 = 0;
    int16_t cuePointCount = 0;
    bool hasSampler = false;
    int32_t unityNote = 0;
    int32_t pitchFraction = 0;
    int32_t loopCount = 0;
    SWaveLoop firstLoop = {};
};

// The properties a search list stores of a WAV or AIFF file read from the stream; false when
// it has no format chunk.
bool ReadSoundFileProperties(CMyStream* stream, SSoundFileProperties* properties);
