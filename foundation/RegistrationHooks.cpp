/*
 * Keeps one atomic flag per hook, written by NoteRegistrationHook when a setter runs and read by
 * the queries and by the log of unset hooks.
 */
#include "foundation/RegistrationHooks.h"

#include <atomic>
#include <cstdio>

#include "foundation/Log.h"

namespace
{
std::atomic<bool> g_set[kRegistrationHookCount] = {};

// Indexed by ERegistrationHook, so the names must stay in the enum's order; a new hook needs its
// name at the same place.
const char* const kSetterNames[kRegistrationHookCount] = {
    "SetMessageBoxHandler",
    "SetSampledNoiseLists",
    "SetResourceFolderIndexFunction",
    "SetSynthServices",
    "SetPresetCategoryConverter",
    "SetSampleFileDescriber",
    "SetFirstGenerationImporterCreator",
    "SetSecondGenerationImporterCreator",
    "SetEffectCreator",
    "SetTextPatchReader",
    "SetSingleCycleWaveformFinder",
    "SetDrumKitMapReader",
    "SetConversionNoteReader",
    "SetWaveTableManager",
    "SetPresetManagerHost",
    "SetPresetBankWriter",
    "SetLayerNoteStageCreators",
    "SetEffectRackCreator",
    "SetBankPresetReader",
};
} // namespace

void NoteRegistrationHook(ERegistrationHook hook, bool set)
{
    // The enum has int as its base and can carry values outside the list; those are ignored.
    if (hook >= 0 && hook < kRegistrationHookCount)
        g_set[hook].store(set, std::memory_order_release);
}

bool IsRegistrationHookSet(ERegistrationHook hook)
{
    return hook >= 0 && hook < kRegistrationHookCount && g_set[hook].load(std::memory_order_acquire);
}

const char* GetRegistrationHookName(int hook)
{
    return hook >= 0 && hook < kRegistrationHookCount ? kSetterNames[hook] : "";
}

int LogUnsetRegistrationHooks()
{
    int unset = 0;
    for (int hook = 0; hook < kRegistrationHookCount; ++hook)
    {
        if (g_set[hook].load(std::memory_order_acquire))
            continue;
        // Room for the 30 characters of fixed text and the longest name, 34 characters.
        char line[96];
        std::snprintf(line, sizeof(line), "Registration hook left unset: %s", kSetterNames[hook]);
        LogLine(line, LOG_NORMAL);
        ++unset;
    }
    return unset;
}
