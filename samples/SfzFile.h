// An sfz multisample map: groups and regions of samples.
#pragma once
#include <vector>

#include "samples/ResourceObject.h"

class CMyStream;

class CSfzFile : public CResourceObject
{
public:
    CSfzFile(int32_t index, const char* name, const char* folder, CWaveTableManager* manager, const char* path)
        : CResourceObject(index, name, folder, manager, kResourceSfzFile, path)
    {
    }
    CSfzFile(int32_t index, const char* name, const char* folder, CWaveTableManager* manager, SArchiveEntry* entry)
        : CResourceObject(index, name, folder, manager, kResourceSfzFile, entry)
    {
    }

    // Writes the map's sfz text, sample paths relative to the display folder; false when
    // nothing was written.
    bool WriteText(CMyStream* stream, const char* displayFolder);
    // Appends every distinct sample of the map's regions (with onlyNew, those not listed yet).
    void CollectSamples(std::vector<CResourceObject*>& list, bool onlyNew);
};
