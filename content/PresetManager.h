// The process-wide preset manager: preset search paths, the metadata cache, favourites,
// recent and hidden lists, user presets folders and the MIDI program banks.
#pragma once
#include <string>
#include <vector>

class CMidiSynthEngine;

// One entry of a preset list.
struct SPresetInfo
{
    char path[512] = {};
    char name[64] = {};
    char bankName[64] = {}; // empty for a preset in a file of its own
};

class CPresetManager
{
public:
    explicit CPresetManager(CMidiSynthEngine* engine);
    ~CPresetManager();
    CPresetManager(const CPresetManager&) = delete;
    CPresetManager& operator=(const CPresetManager&) = delete;

    void AddPartialPresetSearchPath(const char* folder);
    int GetPartialPresetSearchPathCount() const { return static_cast<int>(m_partialPaths.size()); }
    const char* GetPartialPresetSearchPath(int index) const;
    // The start-up steps: preset search paths, the user presets folders list, the presets.
    void AddPresetSearchPaths();
    void ReadUserPresetsFolders();
    void ReadPresets();

    void SavePresetMetadata();
    void SaveMidiBanks();
    void SaveUserPresetsFolders();
    void SaveFavouritePresets(bool force);
    void SaveHiddenPresets(bool force);

    int GetUserPresetsFolderCount() const { return static_cast<int>(m_userFolders.size()); }
    const char* GetUserPresetsFolder(int index) const;
    // Programs in a MIDI bank (0 ... 127); 0 for an empty slot.
    int GetMidiBankSize(int bank) const;
    // The entry a MIDI bank maps the program to; null for an empty slot or program.
    const SPresetInfo* GetMidiProgram(int bank, int program) const;

    // List kinds: 0 local presets, 1 online presets, 2 preview presets.
    const SPresetInfo* FindPreset(const char* name, int listKind) const;
    int GetPresetCount(int listKind) const;
    // The name of entry `index` of the local list; empty when out of range.
    void GetPresetName(int index, char* out, int size) const;

private:
    std::vector<std::string> m_partialPaths;
    std::vector<std::string> m_userFolders;
};
