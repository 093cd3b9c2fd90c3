// What the search path lists and the resource archives need from the wave-resource library,
// which lies above them: it opens and keeps the archives, holds the loaded sfz maps and the
// sample search list, and reads sound files. The library implements it; lists and archives
// are handed the library when it builds them.
#pragma once
#include <cstdint>

class CMyArchive;
class CMyStream;
class CSearchPathList;

// A sound file's properties as a search list stores them.
struct SSoundFileProperties
{
    int16_t channels = 0;
    int32_t sampleRate = 0;
    int16_t bitsPerSample = 0;
    bool hasData = false;
    int32_t frameCount = 0;
    uint64_t dataChecksum = 0;
    float level1 = 0;
    float level2 = 0;
    int16_t cuePointCount = 0;
    bool hasLoop = false; // a sampler chunk with at least one loop
    int32_t unityNote = 0;
    int32_t pitchFraction = 0; // 1/256 semitone
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t loopType = 0;
    int32_t loopPlayCount = 0;
};

class IResourceLibrary
{
public:
    virtual ~IResourceLibrary() = default;

    // The archive of a path, opened and kept by the library (the one already open when there
    // is one); null when it cannot be loaded. isNew (may be null) tells whether it was opened now.
    virtual CMyArchive* AddArchive(const char* path, bool* isNew) = 0;
    // The library's sample search list; null when it has none.
    virtual CSearchPathList* GetSampleSearchPaths() const = 0;
    // Writes the text of the sfz map the library has loaded from path, its sample paths made
    // relative to displayFolder; false when the library holds no map of that file.
    virtual bool WriteSfzText(const char* path, CMyStream* stream, const char* displayFolder) = 0;
    // Reads a sound file (WAV or AIFF chunk file, or FLAC) from the stream; false without a
    // usable format.
    virtual bool ReadSoundFileProperties(CMyStream* stream, SSoundFileProperties* properties) = 0;
};
