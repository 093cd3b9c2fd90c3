// The process-wide hooks that higher libraries fill in lower ones (docs/ARCHITECTURE.md says who
// fills each and what happens while it is unset). Each setter notes here whether its hook is
// set, so that start-up can name the hooks a deliverable left unset. Registries by chunk type or
// job type (node, voice-module, voice-source and editor creators, worker jobs, RIFF chunk
// kinds) are not listed: an empty entry there is the normal case for a kind without one.
#pragma once

enum ERegistrationHook : int
{
    kHookMessageBoxHandler,
    kHookSampledNoiseLists,
    kHookResourceFolderIndex,
    kHookSynthServices,
    kHookPresetCategoryConverter,
    kHookSampleFileDescriber,
    kHookFirstGenerationImporter,
    kHookSecondGenerationImporter,
    kHookEffectCreator,
    kHookTextPatchReader,
    kHookSingleCycleWaveformFinder,
    kHookDrumKitMapReader,
    kHookConversionNoteReader,
    kHookWaveTableManager,
    kHookPresetManagerHost,
    kHookPresetBankWriter,
    kHookLayerNoteStageCreators,
    kHookEffectRackCreator,
    kHookBankPresetReader,
    kRegistrationHookCount
};

// Called by each hook's setter with whether the hook now holds something.
void NoteRegistrationHook(ERegistrationHook hook, bool set);
bool IsRegistrationHookSet(ERegistrationHook hook);
// The setter's name ("SetEffectCreator"); empty outside the list.
const char* GetRegistrationHookName(int hook);
// Logs one line for each hook still unset, naming its setter; answers how many there were.
int LogUnsetRegistrationHooks();
