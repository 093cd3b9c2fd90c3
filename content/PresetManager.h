// The process-wide preset manager: preset search folders and the folder scan, the preset
// records of the local, online and open-bank lists with their key index, the installed
// banks, favourites, hidden and recent presets, filter values and filtering, the metadata
// cache, user preset folders, MIDI program banks and partial preset files.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/StringList.h"

class CMidiBank;
class CPresetBank;
class QVChunkDataParser;

// One preset the manager knows: a preset file or a preset of a bank.
struct SPresetInfo
{
    int32_t index;
    uint64_t key;
    uint64_t presetHash;
    int32_t listKind;
    bool favourite;
    bool visible;
    char path[512];
    char name[64];
    char presetId[32];
    char categories[1024];
    char styles[1024];
    char attributes[1024];
    char author[64];
    char company[64];
    char bank[64];
    char bankFile[512];   // empty for a preset file
    int32_t lastModified;
    int32_t chunkVersion;
    uint32_t productCode;
};

class CPresetManagerListener
{
public:
    virtual void OnPresetsChanged() = 0;

protected:
    ~CPresetManagerListener() = default;
};

// What the manager asks of the engine above it. Without one: no settings, the current
// version, no earlier generation installed, no user name, categories left as they are.
class IPresetManagerHost
{
public:
    virtual int GetSettingInt(const char* key, int fallback) = 0;
    virtual void SetSettingInt(const char* key, int value) = 0;
    // False when the setting is absent.
    virtual bool GetSettingText(const char* key, char* out, int size) = 0;
    virtual void SetSettingText(const char* key, const char* text) = 0;
    // The version number of the last run (the engine has already stored the current one).
    virtual int GetLastVersionNumber() = 0;
    // generation 1 or 2: true with its root folder when that product is installed.
    virtual bool GetEarlierProductFolder(int generation, char* out, int size) = 0;
    virtual void GetUserName(char* out, int size) = 0;
    virtual void ConvertPresetCategories(char* categories, char* attributes, int chunkVersion, int nksVersion,
                                         int limit) = 0;

protected:
    ~IPresetManagerHost() = default;
};

void SetPresetManagerHost(IPresetManagerHost* host);
IPresetManagerHost* GetPresetManagerHost();

// The preset bank writer, which needs a synth instance of its own and so lives above the engine:
// it enters itself here when its library starts. Arguments as SaveBankForProduct's.
using PFNPresetBankWriter = bool (*)(const std::vector<SPresetInfo*>& presets, const char* bankName,
                                     const char* bankPath, int kind, const char* editionTag, int formatVersion);
void SetPresetBankWriter(PFNPresetBankWriter writer);

constexpr int kPresetListCount = 3;
constexpr int kMaxSearchPaths = 64;
constexpr int kMidiBankSlots = 128;
constexpr int kMaxUserPresetsFolders = 9;
constexpr int kMaxPartialPresetFolders = 64;
constexpr int kMaxPartialPresetLists = 128;
constexpr int kRecentPresetsKept = 20;
constexpr int kCurrentChunkVersion = 71;

void NormaliseAuthorName(char* author);
void SortPresetList(std::vector<SPresetInfo*>& list, int first = 0, int last = -99999);
bool MatchesFilter(const char* filter, const char* text, char separator = '%');

class CPresetManager
{
public:
    CPresetManager();
    ~CPresetManager();
    CPresetManager(const CPresetManager&) = delete;
    CPresetManager& operator=(const CPresetManager&) = delete;

    // ---- Loading ----
    void LoadPresets();
    void RebuildPresetMetadata(bool notify, CPresetManagerListener* except);
    void SortPresets(bool notify, CPresetManagerListener* except);
    // A holder of record or bank pointers (a browser page, a load in progress) keeps every
    // retired record and bank alive until it lets go, whatever the number of rebuilds between.
    void HoldRecords() { m_recordHolds.fetch_add(1, std::memory_order_acq_rel); }
    void LetGoOfRecords() { m_recordHolds.fetch_sub(1, std::memory_order_acq_rel); }

    // ---- Search folders ----
    bool AddSearchPath(const char* path, bool local, bool banksOnly, bool scanNow);
    void AddFactoryPresetsSearchPath();
    bool RemoveSearchPath(const char* path);
    int GetSearchPathCount() const;
    std::string GetSearchPath(int index) const;
    void ScanFolder(const char* path, int depth, int maxDepth, bool local, bool banksOnly);

    // ---- Records ----
    void AddPreset(int chunkVersion, uint32_t productCode, int lastModified, int listKind, const char* path,
                   const char* presetId, uint64_t presetHash, const char* categories, const char* styles,
                   const char* attributes, const char* author, const char* company, const char* bank,
                   bool notify = false, CPresetManagerListener* except = nullptr);
    void AddBankPreset(int chunkVersion, uint32_t productCode, int lastModified, int listKind, const char* bankFile,
                       const char* name, const char* presetId, uint64_t presetHash, const char* categories,
                       const char* styles, const char* attributes, const char* author, const char* company,
                       const char* bank, bool notify = false, CPresetManagerListener* except = nullptr);
    void UpdatePreset(int chunkVersion, int lastModified, const char* path, uint64_t presetHash,
                      const char* categories, const char* styles, const char* attributes, const char* author,
                      const char* company, const char* bank, bool notify, CPresetManagerListener* except);
    bool DeletePreset(const char* path, bool notify, CPresetManagerListener* except);
    bool RenamePreset(SPresetInfo* info, const char* newPath, bool notify, CPresetManagerListener* except);
    void ClearPresets();
    void ClearOnlinePresets();
    // Copies a downloaded ".vlpb" or ".iosb" bank to the target path, replacing a file there;
    // false for any other file or when the copy fails.
    bool SaveDesktopBank(const char* bankFile, const char* productCode, const char* targetPath);
    // Packs the presets that live in files of their own into a bank file with its resource
    // archive (and, but for the factory bank, a zip of both); false when the bank cannot be
    // written or no writer is entered.
    bool SaveBankForProduct(const std::vector<SPresetInfo*>& presets, const char* bankName, const char* bankPath,
                            int kind, const char* editionTag, int formatVersion);

    // ---- Lookups: records stay valid until a later rebuild has replaced them ----
    SPresetInfo* FindPresetByKey(uint64_t key, int listKind) const;
    SPresetInfo* FindBankPreset(const char* bankFile, const char* name) const;
    const SPresetInfo* FindPreset(const char* name, int listKind) const;
    // A copy of the list, taken under the lock.
    std::vector<SPresetInfo*> GetPresetList(int listKind) const;
    int GetPresetCount(int listKind) const;
    int GetOnlinePresetCount() const { return GetPresetCount(1); }
    void GetPresetName(int index, char* out, int size) const;
    bool IsPresetIdInUse(const char* presetId) const;
    QVChunkDataParser* GetChunkParser() { return m_parser; }
    bool GetPresetPreviewFile(const SPresetInfo* info, char* out, int size) const;

    // ---- Banks ----
    CPresetBank* GetBank(const char* path);
    // The bytes of the preset of that name in an installed bank, the bank given by its file path
    // or its bank name; false when no bank holds it whole.
    bool ReadBankPreset(const char* bank, const char* presetName, std::vector<uint8_t>* out);
    CPresetBank* AddPresetBank(const char* path);
    CPresetBank* FindBank(const char* bankName, const char* editionTag) const;
    CPresetBank* FindBankForProduct(const char* text, int generation) const;
    void ClearBanks();
    int GetBankCount() const;

    // ---- Listeners ----
    void AddListener(CPresetManagerListener* listener);
    void RemoveListener(CPresetManagerListener* listener);
    void NotifyListeners(CPresetManagerListener* except);

    // ---- Favourites, hidden and recent presets ----
    void SetFavourite(SPresetInfo* info, bool flag);
    void SetVisible(SPresetInfo* info, bool flag);
    bool LoadFavouritePresets(int which);
    bool SaveFavouritePresets(bool force);
    bool LoadHiddenPresets();
    bool SaveHiddenPresets(bool force);
    void AddRecentPreset(SPresetInfo* info);
    void ClearRecentPresets();
    std::vector<SPresetInfo*> GetRecentPresets() const;
    bool SaveRecentPresets(bool force);
    bool LoadRecentPresets();

    // ---- Filter values and filtering ----
    CMyStringList* GetCategoryList(int listKind) { return &m_values[KindIndex(listKind)][kValueCategories]; }
    CMyStringList* GetAttributeList(int listKind) { return &m_values[KindIndex(listKind)][kValueAttributes]; }
    CMyStringList* GetStyleList(int listKind) { return &m_values[KindIndex(listKind)][kValueStyles]; }
    CMyStringList* GetAuthorList(int listKind) { return &m_values[KindIndex(listKind)][kValueAuthors]; }
    CMyStringList* GetCompanyList(int listKind) { return &m_values[KindIndex(listKind)][kValueCompanies]; }
    CMyStringList* GetBankList(int listKind) { return &m_values[KindIndex(listKind)][kValueBanks]; }
    void FilterPresets(std::vector<SPresetInfo*>& out, const char* categoryFilter, const char* styleFilter,
                       const char* attributeFilter, const char* authorFilter, const char* bankFilter,
                       const char* nameSearch, int listKind, int period, int generation, bool favouritesOnly,
                       bool hidden);
    std::vector<SPresetInfo*> GetTemplatePresets();

    // ---- MIDI program banks ----
    CMidiBank* GetMidiBank(int slot) const;
    const char* GetMidiBankName(int slot) const;
    // Read on the audio thread: a count published whenever the slot changes.
    int GetMidiBankSize(int slot) const;
    const SPresetInfo* GetMidiProgram(int slot, int program) const;
    // The programs a host's program list shows for the slot: up to its last mapped program.
    int GetListedMidiProgramCount(int slot) const;
    bool HasMidiPrograms() const;
    void SetMidiProgram(int slot, int program, SPresetInfo* info);
    bool AssignPresetsToMidiBank(const std::vector<SPresetInfo*>& presets, const char* categoryFilter,
                                 const char* styleFilter, const char* attributeFilter, const char* authorFilter,
                                 const char* bankFilter, int slot);
    void DeleteMidiBank(int slot);
    // Renames the bank in the slot (63 characters); false for an empty slot.
    bool RenameMidiBank(int slot, const char* name);
    void MoveMidiBankUp(int slot);
    void MoveMidiBankDown(int slot);
    void MoveMidiProgramUp(int slot, int program);
    void MoveMidiProgramDown(int slot, int program);
    void RemoveMidiProgram(int slot, int program);
    void SaveMidiBanks();
    void LoadMidiBanks();

    // ---- Partial presets ----
    void AddPartialPresetSearchPath(const char* folder);
    int GetPartialPresetSearchPathCount() const { return static_cast<int>(m_partialPaths.size()); }
    const char* GetPartialPresetSearchPath(int index) const;
    void AddPartialPresets(const char* folder);
    const std::vector<std::string>* GetPartialPresetFiles(const char* chunkTypeName) const;
    void AddPartialPresetFile(const char* chunkTypeName, const char* path, const char* subfolder);

    // ---- Metadata cache and user preset folders ----
    bool SavePresetMetadata();
    bool LoadPresetMetadata();
    void AddUserPresetsFolder(const char* path);
    int GetUserPresetsFolderCount() const { return static_cast<int>(m_userFolders.size()); }
    const char* GetUserPresetsFolder(int index) const;
    const char* GetCurrentUserPresetsFolder() const;
    // Forgets the folder at that place in the list; false when there is none.
    bool RemoveUserPresetsFolder(int index);
    void LoadUserPresetsFolders();
    void SaveUserPresetsFolders();

private:
    enum EValueList
    {
        kValueCategories,
        kValueAttributes,
        kValueStyles,
        kValueAuthors,
        kValueCompanies,
        kValueBanks,
        kValueListCount
    };
    struct SSearchPath
    {
        std::string path;
        bool local;
        bool banksOnly;
    };
    static int KindIndex(int listKind) { return listKind == 1 ? 1 : listKind == 2 ? 2 : 0; }

    SPresetInfo* NewRecord(int listKind, int chunkVersion, uint32_t productCode, int lastModified,
                           uint64_t presetHash, const char* presetId);
    void FillTexts(SPresetInfo* info, const char* categories, const char* styles, const char* attributes,
                   const char* author, const char* company, const char* bank, int tag, bool normalise, int valueKind);
    void Append(SPresetInfo* info);
    void RebuildKeyIndex();
    bool AddSearchPathEntry(const char* path, bool local, bool banksOnly);
    void SortValueLists(int kinds);
    void FinishValueLists();
    void RegisterBank(CPresetBank* bank);
    void RetireRecord(SPresetInfo* info);
    void RetireBank(CPresetBank* bank);
    void ReleaseRetired();
    void PublishMidiBankSize(int slot);
    void MarkMidiBanksChanged(int slot);
    std::string FolderPath(int kind) const;
    std::string UserFile(const char* name) const;
    bool WriteNameList(const std::string& path, const char* logText, int which);
    SPresetInfo* FindByName(const char* name, bool alsoOnline) const;
    std::string FoldersFilePath() const;

    mutable CLock m_lock;
    std::vector<SPresetInfo*> m_lists[kPresetListCount];
    std::map<uint64_t, int32_t> m_keyIndex;
    std::vector<CPresetBank*> m_banks;
    std::map<uint32_t, CPresetBank*> m_bankMap;
    QVChunkDataParser* m_parser = nullptr;
    std::vector<SSearchPath> m_searchPaths;
    std::vector<SPresetInfo*> m_recent;
    std::vector<SPresetInfo*> m_templates;
    CMyStringList m_values[kPresetListCount][kValueListCount];
    bool m_favouritesChanged = false;
    bool m_hiddenChanged = false;
    // The favourite (0) and hidden (1) names as this copy last read or wrote them: a save takes
    // another running copy's changes since then and applies only this copy's own on top.
    std::set<std::string> m_nameListBaseline[2];
    bool m_recentChanged = false;
    bool m_midiBanksChanged = false;
    // The slots this copy changed since it last read or wrote the banks file: a save takes every
    // other slot as another running copy left it in the file.
    std::array<bool, kMidiBankSlots> m_midiSlotsChanged{};
    // The cache's bank (0) and preset (1) paths as this copy last read or wrote them: a save keeps
    // another copy's entries and drops only the ones this copy took out.
    std::set<std::string> m_cacheBaseline[2];
    std::vector<std::string> m_userFolders;
    int m_currentUserFolder = -1;
    std::vector<std::string> m_partialPaths;
    // A deque, so the lists the editor's preset menus point at stay where they are when more
    // lists are added.
    std::deque<std::vector<std::string>> m_partialLists;
    std::map<uint32_t, int> m_partialTypes;
    CMidiBank* m_midiBanks[kMidiBankSlots] = {};
    std::atomic<int> m_midiBankSizes[kMidiBankSlots] = {};
    std::vector<CPresetManagerListener*> m_listeners;
    // Records and banks taken out of the lists stay readable until a later rebuild: the
    // browser, the recent list and program-change loads may still hold them.
    std::vector<std::pair<SPresetInfo*, int>> m_retiredRecords;
    std::vector<std::pair<CPresetBank*, int>> m_retiredBanks;
    int m_rebuildCount = 0;
    std::atomic<int> m_recordHolds{0};
};

// Holds a preset manager's records for one scope (see CPresetManager::HoldRecords).
class CPresetRecordsHold
{
public:
    explicit CPresetRecordsHold(CPresetManager* manager) : m_manager(manager)
    {
        if (m_manager)
            m_manager->HoldRecords();
    }
    ~CPresetRecordsHold()
    {
        if (m_manager)
            m_manager->LetGoOfRecords();
    }
    CPresetRecordsHold(const CPresetRecordsHold&) = delete;
    CPresetRecordsHold& operator=(const CPresetRecordsHold&) = delete;

private:
    CPresetManager* m_manager;
};
