/*
 * Holds one process-wide converter that can be swapped or cleared at run time and forwards
 * category and attribute texts to it; with none entered, texts pass through unchanged.
 */
#include "presettree/PresetCategoryConversion.h"
#include "foundation/RegistrationHooks.h"

#include <atomic>

namespace {
std::atomic<PresetCategoryConverter> g_converter{nullptr};
}

void SetPresetCategoryConverter(PresetCategoryConverter converter)
{
    g_converter.store(converter);
    NoteRegistrationHook(kHookPresetCategoryConverter, converter != nullptr);
}

void ConvertPresetCategoryTexts(char* categories, char* attributes, int version, int subVersion, int length)
{
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // clears it in between.
    if (PresetCategoryConverter converter = g_converter.load())
        converter(categories, attributes, version, subVersion, length);
}
