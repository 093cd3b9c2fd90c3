// The three base folders (installation data, user files, public files) and every path the
// system asks for by folder number. Resolved once when the engine is constructed and
// remembered in the public files folder's "VelmoraFolders.txt".
#pragma once

class CSettingsFile;

// The folder numbers every part asks GetFolderPath for. Numbers with two names give the same
// path under both.
enum EFolder : int
{
    kFolderPresets = 0,
    kFolderMidiLinkPresets = 1,
    kFolderScales = 2,
    kFolderEasyParameterPresets = 4,
    kFolderMidiProgramBank = 5,
    kFolderFactorySettingsFile = 6,
    kFolderLogFile = 7,
    kFolderPartialPresets = 8,
    kFolderLastUsedPreset = 9,
    kFolderData = 10,
    kFolderResources = 11,
    kFolderFactoryWaveforms = 12,
    kFolderWaveformCache = 13,
    kFolderWavetableCache = 14,
    kFolderUserWaveforms = 15,
    kFolderWaveformCache2 = 16,
    kFolderWavetableCache2 = 17,
    kFolderFactorySamples = 18,
    kFolderUserSfz = 19,
    kFolderExpansionsRoot = 20,
    kFolderPublicFiles = 21,
    kFolderUserFiles = 22,
    kFolderUserSettingsFile = 23,
    kFolderDownloads = 24,
    kFolderUserFiles2 = 25,
    kFolderDrumMaps = 26,
    kFolderUserPartialPresets = 27,
    kFolderUserPresets = 28,
    kFolderUserCloudSync = 29,
    kFolderOnlineLibrary = 30,
    kFolderPublicCloudSync = 31,
    kFolderLocalAppData = 32,
    kFolderPreviews = 34,
};

// Writes the path of a folder number into dest (at most length - 1 characters); any
// other number leaves dest unchanged. The presets, program bank, partial presets and expansions
// root folders read the general settings.
void GetFolderPath(char* dest, int length, int number);
// Resolves the data, user and public folders from the folder-locations file, the
// installation lookup and the defaults.
void ResolveFolders();
// A data folder holds "Config", "Scales", "Presets", "Resources", "Resources/Skins" and
// "Resources/FactoryWaveforms".
bool IsProductRootFolder(const char* path);
// Kind 3 data folder, 4 user files folder, 5 public files folder; an existing folder only.
void SetFolderLocation(int kind, const char* path);
const char* GetFolderLocation(int kind, int index);
int GetFolderLocationCount(int kind);

// The base folders as the engine sets them before resolving; the user sfz folder.
void SetBaseFolders(const char* userFolder, const char* publicFolder);
void SetUserSfzFolder(const char* path);
// Clears the three base folders (a new engine in the same process resolves again).
void ClearBaseFolders();
// The folder-locations file object of the last resolution (owned; freed by the engine).
CSettingsFile* GetFolderLocationsFile();
void DeleteFolderLocationsFile();
