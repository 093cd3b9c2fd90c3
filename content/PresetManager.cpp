#include "content/PresetManager.h"

CPresetManager::CPresetManager(CMidiSynthEngine*) {}

CPresetManager::~CPresetManager() = default;

void CPresetManager::AddPartialPresetSearchPath(const char* folder)
{
    if (folder && folder[0])
        m_partialPaths.emplace_back(folder);
}

const char* CPresetManager::GetPartialPresetSearchPath(int index) const
{
    return index >= 0 && index < GetPartialPresetSearchPathCount() ? m_partialPaths[size_t(index)].c_str() : nullptr;
}

// No preset library is read or written yet: there are no presets, folders or banks.
void CPresetManager::AddPresetSearchPaths() {}
void CPresetManager::ReadUserPresetsFolders() {}
void CPresetManager::ReadPresets() {}
void CPresetManager::SavePresetMetadata() {}
void CPresetManager::SaveMidiBanks() {}
void CPresetManager::SaveUserPresetsFolders() {}
void CPresetManager::SaveFavouritePresets(bool) {}
void CPresetManager::SaveHiddenPresets(bool) {}

const char* CPresetManager::GetUserPresetsFolder(int index) const
{
    return index >= 0 && index < GetUserPresetsFolderCount() ? m_userFolders[size_t(index)].c_str() : nullptr;
}

int CPresetManager::GetMidiBankSize(int) const { return 0; }

// With no preset library read there is nothing to find: no lists, no entries, no programs.
const SPresetInfo* CPresetManager::GetMidiProgram(int, int) const { return nullptr; }

const SPresetInfo* CPresetManager::FindPreset(const char*, int) const { return nullptr; }

int CPresetManager::GetPresetCount(int) const { return 0; }

void CPresetManager::GetPresetName(int, char* out, int size) const
{
    if (out && size > 0)
        out[0] = 0;
}
