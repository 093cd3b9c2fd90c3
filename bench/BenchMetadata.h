// Benchmarks build their nodes on the installed metadata: VELMORA3_DATA_DIR, or ./data when
// run from the repository root.
#pragma once
#include <cstdlib>
#include <string>

#include "presettree/ParameterMetadata.h"

// The current set's description of the named node kind; null without installed metadata.
inline CParameterChunk* InstalledDescription(const char* chunk)
{
    if (!GetParameterMetadata("Velmora3"))
    {
        const char* dir = std::getenv("VELMORA3_DATA_DIR");
        const std::string path = std::string(dir && *dir ? dir : "data") + "/Resources/ParameterMetadata.xml";
        LoadParameterMetadata(path.c_str(), nullptr, "Velmora3");
    }
    CParameterMetadata* set = GetParameterMetadata("Velmora3");
    return set ? set->FindChunk(chunk) : nullptr;
}
