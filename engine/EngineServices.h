// The engine's side of the services the lower layers declare: folders, settings, MIDI
// mappings and the metadata's content lists, answered by the engine that runs.
#pragma once

class IMetadataLists;
class IWaveLibraryHost;
class CMidiSynthEngine;
struct SExpansionServices;

// Enters the engine's services for the process (when the engine starts) and clears them
// (when it ends).
void StartEngineServices();
void EndEngineServices();
// The content lists the engine's metadata sets fill their dynamic value lists from.
IMetadataLists* GetEngineMetadataLists();
// The engine's folders, settings and earlier products as the wave library reads them while it
// starts.
IWaveLibraryHost* GetEngineWaveLibraryHost(CMidiSynthEngine* engine);
// The folders and services a downloaded expansion installs through: the engine's catalogue,
// preset manager, wave library and earlier-generation look-ups.
SExpansionServices MakeEngineExpansionServices();
