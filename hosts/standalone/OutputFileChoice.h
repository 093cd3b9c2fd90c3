// Where the "..." button's chooser starts, and the chosen output file kept across starts in the
// standalone settings.
#pragma once
#include <string>

class CSettingsFile;

// The chooser's title.
extern const char* const kOutputFileChooserTitle;
// The hint "Rec" shows while no file is chosen.
extern const char* const kRecordNeedsFileHint;

// The folder of the current file when it still exists, else the user files folder, else the home folder.
std::string GetOutputFileStartFolder(const std::string& currentFile);
// The stored file, empty when none is stored or its folder is gone.
std::string LoadOutputFileSetting(const CSettingsFile& settings);
// Stores the file (an empty name forgets it); a name the settings file would not give back exactly
// is not stored.
void SaveOutputFileSetting(CSettingsFile& settings, const std::string& file);
