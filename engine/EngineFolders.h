// The three base folders (installation data, user files, public files) and every path the
// system asks for by folder number. Resolved once when the engine is constructed and
// remembered in the public files folder's "VelmoraFolders.txt".
#pragma once

#include "presettree/FolderIds.h"

class CSettingsFile;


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
