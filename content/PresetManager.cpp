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
