// What the region's files share: the note frequency of the pitch tables and the library's
// placeholder sample, which a region never streams, releases or fixes loops from.
#pragma once
#include <cmath>
#include <cstdint>

#include "samples/SfzFile.h"
#include "samples/SfzRegion.h"

namespace sfzregion
{
inline float NoteFrequency(int32_t note)
{
    return static_cast<float>(220.0 * std::pow(2.0, (note - 57) / 12.0));
}

inline bool IsPlaceholder(CSfzRegion* region, CSampleData* sample)
{
    CSfzFile* root = region->GetRoot();
    ISfzSampleLibrary* library = root ? root->GetLibrary() : nullptr;
    return library && sample == library->GetSfzPlaceholderSample();
}
}  // namespace sfzregion
