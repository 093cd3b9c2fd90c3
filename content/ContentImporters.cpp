/*
 * Registers the three content importers once per process, even with concurrent callers; later
 * calls do nothing, so the first call's voiceLimit stays.
 */
#include "content/ContentImporters.h"

#include <mutex>

#include "content/OpxPatch.h"
#include "content/VL1LayerChunkInstance.h"
#include "content/VL2MasterChunkInstance.h"

void RegisterContentImporters(int voiceLimit)
{
    static std::once_flag once;
    std::call_once(once, [voiceLimit] {
        RegisterTextPatchReader();
        RegisterFirstGenerationImporter(voiceLimit);
        RegisterSecondGenerationImporter();
    });
}
