// Wavetable resource: frames of single-cycle waves with their band-limited tables.
#pragma once
#include "samples/ResourceObject.h"

class CVelmoraWavetable : public CResourceObject
{
public:
    CVelmoraWavetable(int32_t index, const char* name, const char* folder, CWaveTableManager* manager,
                      const char* path)
        : CResourceObject(index, name, folder, manager, kResourceWavetable, path)
    {
    }

    // Key derived from the wavetable's source frames; none are held yet.
    uint64_t GetSourceKey() const { return 0; }
    // Rebuilds the tables of frames first..last (-1: the last frame).
    void RebuildFrames(int first, int last);
};
